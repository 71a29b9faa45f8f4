import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The practice home: open and completed scenarios, or, while none is open, the starter
// templates; the template browser and the custom sheet make new ones. Every path ends on a
// scenario page.
Rectangle {
    id: root
    objectName: "roleplayListView"
    required property RoleplayStore roleplayStore
    required property SelectionBinding selection
    property bool isRecording: false

    color: Color.paperSunken

    RowsInSteps { rows: page.openRowsModel }
    RowsInSteps { rows: page.completedRowsModel }
    RoleplayListModel {
        id: page
        roleplayStore: root.roleplayStore
        selection: root.selection
    }
    readonly property alias model: page

    function appear() { if (visible) page.appeared() }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    component BestScoreBadge: Rectangle {
        required property var row
        implicitWidth: badgeRow.implicitWidth + 18
        implicitHeight: 24
        radius: 12
        color: row.scoreTint
        Controls.ToolTip.visible: badgeHover.hovered
        Controls.ToolTip.text: qsTr("Best score")
        HoverHandler { id: badgeHover }
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 4
            Icon { symbol: "star.fill"; size: 10; color: parent.parent.row.scoreColor; height: score.height }
            Text {
                id: score
                objectName: "bestScore"
                text: parent.parent.row.bestScore
                textFormat: Text.PlainText
                font: BrandFont.sans(12, Font.DemiBold)
                color: parent.parent.row.scoreColor
            }
        }
    }

    Controls.ScrollView {
        anchors.fill: parent
        contentWidth: availableWidth
        PageContent {
            width: parent.width
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                PageHeader {
                    objectName: "practiceHeader"
                    Layout.fillWidth: true
                    title: qsTr("Practice")
                    OutlinePillButton {
                        objectName: "browseTemplates"
                        pillStyle: PillStyles.outlineStandard
                        symbol: "square.grid.2x2"
                        text: qsTr("Browse templates")
                        onClicked: page.showAllTemplates = true
                    }
                    OutlinePillButton {
                        objectName: "customScenario"
                        pillStyle: PillStyles.outlineStandard
                        symbol: "plus.circle"
                        text: qsTr("Custom scenario")
                        onClicked: page.openCustomSheet()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Practice conversations based on what's come up in your meetings")
                    font: BrandFont.sans(14)
                    color: Color.inkSubtle
                }
            }
            Item { implicitHeight: 24 }

            // Open and completed sections.
            ColumnLayout {
                objectName: "openSection"
                visible: page.openRows.length > 0
                Layout.fillWidth: true
                spacing: 10
                PageEyebrow { label: qsTr("Your scenarios") }
                RowCard {
                    Layout.fillWidth: true
                    Repeater {
                        model: page.openRowsModel
                        Column {
                            required property var modelData
                            required property int index
                            width: parent.width
                            RowDivider { visible: index > 0 }
                            HoverRow {
                                objectName: "openRow_" + modelData.id
                                enabled: !root.isRecording
                                onClicked: page.openScenario(modelData.id)
                                RowLayout {
                                    width: parent.parent.width - 36
                                    spacing: 14
                                    IconTile { symbol: modelData.icon; tileSize: 34; symbolSize: 15 }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 3
                                        Text {
                                            objectName: "scenarioTitle"
                                            Layout.fillWidth: true
                                            text: modelData.title
                                            textFormat: Text.PlainText
                                            font: BrandFont.sans(15, Font.DemiBold)
                                            color: Color.ink
                                            wrapMode: Text.Wrap
                                            maximumLineCount: 2
                                            elide: Text.ElideRight
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.characterRole
                                            textFormat: Text.PlainText
                                            font: BrandFont.sans(13)
                                            color: Color.inkSubtle
                                            maximumLineCount: 1
                                            elide: Text.ElideRight
                                        }
                                    }
                                    Item { Layout.minimumWidth: 12; implicitWidth: 12 }
                                    BestScoreBadge {
                                        visible: modelData.sessionCount > 0 && modelData.hasBestScore
                                        row: modelData
                                    }
                                    Text {
                                        objectName: "sessionCount"
                                        visible: modelData.sessionCount > 0
                                        Layout.minimumWidth: 16
                                        horizontalAlignment: Text.AlignRight
                                        text: modelData.sessionCount
                                        textFormat: Text.PlainText
                                        font: BrandFont.sans(12, Font.DemiBold)
                                        color: Color.inkFaint
                                        Controls.ToolTip.visible: countHover.hovered
                                        Controls.ToolTip.text: qsTr("Sessions")
                                        HoverHandler { id: countHover }
                                    }
                                    TagPill {
                                        objectName: "statusPill"
                                        text: modelData.statusText
                                        foreground: modelData.statusForeground
                                        background: modelData.statusBackground
                                    }
                                    Icon { symbol: "chevron.right"; size: 11; color: Color.inkFaint }
                                }
                            }
                        }
                    }
                }
            }
            Item { implicitHeight: 24; visible: page.openRows.length > 0 && page.completedRows.length > 0 }
            ColumnLayout {
                objectName: "completedSection"
                visible: page.openRows.length > 0 && page.completedRows.length > 0
                Layout.fillWidth: true
                spacing: 10
                PageEyebrow { label: qsTr("Completed") }
                RowCard {
                    Layout.fillWidth: true
                    Repeater {
                        model: page.completedRowsModel
                        Column {
                            required property var modelData
                            required property int index
                            width: parent.width
                            RowDivider { visible: index > 0 }
                            HoverRow {
                                objectName: "completedRow_" + modelData.id
                                onClicked: page.openScenario(modelData.id)
                                RowLayout {
                                    width: parent.parent.width - 36
                                    spacing: 12
                                    Icon { symbol: "checkmark.circle.fill"; size: 15; color: Color.positive }
                                    Text {
                                        Layout.fillWidth: true
                                        text: modelData.title
                                        textFormat: Text.PlainText
                                        font: BrandFont.sans(15, Font.DemiBold)
                                        color: Color.inkMuted
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                    }
                                    Item { Layout.minimumWidth: 12; implicitWidth: 12 }
                                    BestScoreBadge { visible: modelData.hasBestScore; row: modelData }
                                    Text {
                                        objectName: "completedSessions"
                                        text: modelData.sessionCount + qsTr(" sessions")
                                        textFormat: Text.PlainText
                                        font: BrandFont.sans(12)
                                        color: Color.inkSubtle
                                    }
                                    Icon { symbol: "chevron.right"; size: 11; color: Color.inkFaint }
                                }
                            }
                        }
                    }
                }
            }

            // Nothing open: how scenarios come, and three templates to start from.
            ColumnLayout {
                objectName: "practiceEmptyState"
                visible: page.openRows.length === 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 18
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 200
                    PageEmptyState {
                        id: empty
                        title: qsTr("Scenarios will appear here")
                        message: qsTr("As you record meetings, we'll generate personalized practice scenarios. You can also create your own.")
                        OutlinePillButton {
                            objectName: "emptyCustomScenario"
                            pillStyle: PillStyles.outlineStandard
                            symbol: "plus.circle"
                            text: qsTr("Or create your own scenario")
                            onClicked: page.openCustomSheet()
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    PageEyebrow { label: qsTr("In the meantime, try one of these") }
                    Grid {
                        id: starters
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 12
                        Repeater {
                            model: page.starterTemplates
                            RoleplayTemplateCard {
                                required property var modelData
                                template: modelData
                                width: (starters.width - 12) / 2
                                enabled: !root.isRecording
                                onClicked: page.startFromTemplate(modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }

    // The two sheets are made the first time they are asked for, not with the page, and then
    // kept, as they were when made with it.
    Connections {
        target: page
        function onSheetsChanged() {
            if (page.showAllTemplates) templateBrowser.active = true
            if (page.showCustomPromptSheet) customScenario.active = true
        }
    }
    Loader {
        id: templateBrowser
        active: false
        Component.onCompleted: if (page.showAllTemplates) active = true
        sourceComponent: Controls.Popup {
            objectName: "templateBrowserPopup"
            parent: Controls.Overlay.overlay
            modal: true
            focus: true
            visible: page.showAllTemplates
            onClosed: page.showAllTemplates = false
            anchors.centerIn: parent
            padding: 0
            background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
            contentItem: Loader {
                active: page.showAllTemplates
                sourceComponent: TemplateBrowserSheet {
                    width: 560
                    height: 520
                    model: page
                    isRecording: root.isRecording
                }
            }
        }
    }
    Loader {
        id: customScenario
        active: false
        Component.onCompleted: if (page.showCustomPromptSheet) active = true
        sourceComponent: Controls.Popup {
            objectName: "customScenarioPopup"
            parent: Controls.Overlay.overlay
            modal: true
            focus: true
            visible: page.showCustomPromptSheet
            onClosed: page.showCustomPromptSheet = false
            anchors.centerIn: parent
            padding: 0
            background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
            contentItem: Loader {
                active: page.showCustomPromptSheet
                sourceComponent: CustomScenarioSheet { width: 480; model: page }
            }
        }
    }
}
