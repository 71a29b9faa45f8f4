import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Every built-in template as a card; a tap closes the browser and makes a scenario of it.
SheetSurface {
    id: root
    objectName: "templateBrowser"
    required property RoleplayListModel model
    property bool isRecording: false

    implicitWidth: 560
    implicitHeight: 520

    Keys.onEscapePressed: root.model.showAllTemplates = false

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            SectionTitle { objectName: "templatesTitle"; text: qsTr("Templates"); size: 24; Layout.alignment: Qt.AlignBaseline }
            Item { Layout.fillWidth: true }
            OutlinePillButton {
                objectName: "templatesDone"
                Layout.alignment: Qt.AlignBaseline
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Done")
                onClicked: root.model.showAllTemplates = false
            }
        }
        Text {
            text: qsTr("Pick a template to create a new scenario")
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
        Controls.ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            Grid {
                id: grid
                width: parent.width
                columns: 2
                columnSpacing: 12
                rowSpacing: 12
                Repeater {
                    model: root.model.allTemplates
                    RoleplayTemplateCard {
                        required property var modelData
                        template: modelData
                        width: (grid.width - 12) / 2
                        enabled: !root.isRecording
                        onClicked: root.model.startFromTemplate(modelData.id)
                    }
                }
            }
        }
    }
}
