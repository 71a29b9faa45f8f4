import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// A scenario from a described conversation: Create closes the sheet, makes the scenario and
// opens it.
SheetSurface {
    id: root
    objectName: "customScenarioSheet"
    required property RoleplayListModel model

    implicitWidth: 480
    implicitHeight: column.implicitHeight + 48

    Keys.onEscapePressed: root.model.showCustomPromptSheet = false

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
        spacing: 18

        SectionTitle { text: qsTr("Custom Scenario"); size: 24 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: qsTr("Describe the conversation you want to practice")
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.inkSoft
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(100, Math.min(200, editor.implicitHeight + 16))
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                border.width: 1
                Controls.ScrollView {
                    anchors.fill: parent
                    anchors.margins: 8
                    Controls.TextArea {
                        id: editor
                        objectName: "customPromptEditor"
                        // The text starts where the placeholder does: 13 from the left, 8 from
                        // the top of the box.
                        leftPadding: 5
                        rightPadding: 5
                        topPadding: 0
                        bottomPadding: 0
                        text: root.model.customPrompt
                        onTextChanged: root.model.customPrompt = text
                        wrapMode: TextEdit.Wrap
                        font: BrandFont.sans(14)
                        color: Color.inkSoft
                        background: null
                        focus: true
                    }
                }
                Text {
                    objectName: "customPromptPlaceholder"
                    visible: root.model.customPrompt.length === 0
                    x: 13
                    y: 8
                    width: parent.width - 26
                    wrapMode: Text.Wrap
                    text: qsTr("e.g., \"Practice pitching our Q2 results to the board\"")
                    font: BrandFont.sans(14)
                    color: Color.inkFaint
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            OutlinePillButton {
                objectName: "customCancel"
                pillStyle: PillStyles.outlineStandard
                text: qsTr("Cancel")
                onClicked: root.model.showCustomPromptSheet = false
            }
            Item { Layout.fillWidth: true }
            FilledPillButton {
                objectName: "customCreate"
                pillStyle: PillStyles.filledStandard
                symbol: "plus.circle"
                text: qsTr("Create")
                enabled: root.model.canCreateCustom
                onClicked: root.model.createCustom()
            }
        }
    }
}
