import QtQuick
import QtQuick.Templates as T
import Tessarine

// Asking about a meeting kept only on this computer: the prompt to copy, the AI apps connected
// to the local archive, and the buttons that hand the prompt to one of them. Closing in any way
// (Close, Escape, a hand-off, the settings links) emits `closed`.
Rectangle {
    id: root
    required property string meetingTitle
    required property string dateText
    required property string question
    property var links: null
    property var connections: null
    readonly property alias model: sheet
    signal closed()

    // Implicit, so the popup that presents the sheet takes it as its size (a Loader between them
    // hands on the implicit size, never an explicit one); a narrower window narrows it.
    implicitWidth: 460
    implicitHeight: column.implicitHeight + 48
    radius: 12
    color: Color.paperSunken
    border.color: Color.hairline
    focus: true
    Keys.onEscapePressed: root.closed()

    LocalChatSheetModel {
        id: sheet
        meetingTitle: root.meetingTitle
        dateText: root.dateText
        question: root.question
        links: root.links
        connections: root.connections
        onCloseRequested: root.closed()
    }
    Component.onCompleted: sheet.checkConnections()

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 14

        SectionTitle { text: qsTr("Ask about this meeting") }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            lineHeight: 1.15
            text: qsTr("Chat runs in the cloud and this meeting is stored only on this computer, so chat cannot see it. Your AI apps can: connect one through MCP and ask there.")
            font: BrandFont.sans(14)
            color: Color.inkMuted
        }
        Column {
            width: parent.width
            spacing: 6
            PageEyebrow { label: qsTr("Copy this prompt") }
            Row {
                width: parent.width
                spacing: 8
                Rectangle {
                    width: parent.width - copy.width - 8
                    height: preview.implicitHeight + 20
                    anchors.verticalCenter: parent.verticalCenter
                    radius: 10
                    color: Color.paperRaised
                    border.color: Color.hairline
                    Text {
                        id: preview
                        objectName: "promptPreview"
                        x: 10
                        y: 10
                        width: parent.width - 20
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        text: sheet.promptText
                        font: BrandFont.sans(13)
                        color: Color.inkSoft
                    }
                }
                OutlinePillButton {
                    id: copy
                    objectName: "copyPrompt"
                    anchors.verticalCenter: parent.verticalCenter
                    pillStyle: PillStyles.outlineCompact
                    symbol: sheet.copied ? "checkmark" : "doc.on.doc"
                    hoverEnabled: true
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: qsTr("Copy prompt")
                    onClicked: sheet.copyPrompt()
                }
            }
        }
        Column {
            objectName: "connectionStatus"
            width: parent.width
            spacing: 6
            Repeater {
                model: sheet.statusRows
                Row {
                    required property var modelData
                    spacing: 8
                    Rectangle { width: 6; height: 6; radius: 3; color: Color.success; anchors.verticalCenter: parent.verticalCenter }
                    Text { textFormat: Text.PlainText; objectName: "statusLine"; text: modelData.line; font: BrandFont.sans(13); color: Color.inkMuted }
                }
            }
            Text {
                objectName: "noConnection"
                visible: sheet.checked && sheet.statusRows.length === 0
                text: qsTr("No AI app is connected to your meeting archive yet.")
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        Item {
            width: parent.width
            height: 32
            Row {
                spacing: 8
                Repeater {
                    model: sheet.askButtons
                    Loader {
                        required property var modelData
                        sourceComponent: modelData.primary ? filledAsk : outlineAsk
                        Component {
                            id: filledAsk
                            FilledPillButton {
                                objectName: "askInPrimary"
                                pillStyle: PillStyles.filledStandard
                                text: modelData.title
                                onClicked: sheet.handOff(modelData.client)
                            }
                        }
                        Component {
                            id: outlineAsk
                            OutlinePillButton {
                                objectName: "askInOther"
                                pillStyle: PillStyles.outlineStandard
                                text: modelData.title
                                onClicked: sheet.handOff(modelData.client)
                            }
                        }
                    }
                }
                T.AbstractButton {
                    objectName: "mcpSettings"
                    implicitWidth: implicitContentWidth
                    visible: sheet.askButtons.length > 0
                    height: 32
                    onClicked: sheet.openMCPSettings()
                    contentItem: Text {
                        text: qsTr("MCP settings")
                        verticalAlignment: Text.AlignVCenter
                        font: BrandFont.sans(13, Font.DemiBold)
                        color: Color.inkSubtle
                    }
                }
                FilledPillButton {
                    objectName: "setUpMCP"
                    visible: sheet.askButtons.length === 0
                    pillStyle: PillStyles.filledStandard
                    text: qsTr("Set up MCP")
                    onClicked: sheet.openMCPSettings()
                }
            }
            OutlinePillButton {
                objectName: "closeSheet"
                anchors.right: parent.right
                pillStyle: PillStyles.outlineStandard
                text: qsTr("Close")
                onClicked: root.closed()
            }
        }
    }
}
