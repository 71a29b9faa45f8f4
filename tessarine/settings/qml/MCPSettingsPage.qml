import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The settings page that connects AI assistants to the meetings on this computer: one row per
// client with its state and its one action, and the command for any other client to copy.
// Every row is read afresh each time the page is shown.
ColumnLayout {
    id: root
    objectName: "mcpSettingsPage"
    readonly property alias model: pageModel

    spacing: 16

    MCPSettingsModel { id: pageModel }
    Component.onCompleted: pageModel.refresh()
    onVisibleChanged: if (visible) pageModel.refresh()

    SectionTitle {
        Layout.fillWidth: true
        text: qsTr("MCP")
    }

    Text {
        objectName: "mcpIntroduction"
        Layout.fillWidth: true
        text: qsTr("Let your AI assistants read the meetings stored on this computer: notes, summaries, and transcripts, with search. The connection is read-only and local. Assistants can never edit, delete, or hear audio through it.")
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(introMetrics.height) + 2
        font: BrandFont.sans(14)
        color: Color.inkSubtle
        FontMetrics { id: introMetrics; font: BrandFont.sans(14) }
    }

    RowCard {
        objectName: "mcpClientCard"
        Layout.fillWidth: true

        Repeater {
            model: pageModel
            delegate: Column {
                id: row
                required property int index
                required property string client
                required property string name
                required property string status
                required property bool active
                required property string control
                objectName: "mcpRow_" + client
                width: parent ? parent.width : 0

                RowDivider { visible: row.index > 0; width: row.width }
                RowLayout {
                    x: 18
                    width: row.width - 36
                    height: Math.max(implicitHeight + 26, 56)
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        RowLayout {
                            spacing: 6
                            Text {
                                objectName: "mcpName_" + row.client
                                text: row.name
                                textFormat: Text.PlainText
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            SettingsActiveBadge {
                                objectName: "mcpActive_" + row.client
                                visible: row.active
                            }
                        }
                        Text {
                            objectName: "mcpStatus_" + row.client
                            Layout.fillWidth: true
                            text: row.status
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                    }
                    Spinner {
                        objectName: "mcpSpinner_" + row.client
                        visible: row.control === "spinner"
                        running: visible
                        implicitWidth: 18
                        implicitHeight: 18
                    }
                    OutlinePillButton {
                        objectName: "mcpAction_" + row.client
                        visible: row.control === "connect" || row.control === "disconnect"
                        pillStyle: PillStyles.outlineCompact
                        text: row.control === "disconnect" ? qsTr("Disconnect") : qsTr("Connect")
                        onClicked: pageModel.toggle(row.client)
                    }
                }
            }
        }
    }

    Card {
        objectName: "mcpOtherClientCard"
        Layout.fillWidth: true
        padding: 18

        ColumnLayout {
            width: parent.width
            spacing: 8
            Text {
                text: qsTr("Any other MCP client")
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Text {
                text: qsTr("Point it at this command:")
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 28
                    radius: 8
                    color: Color.paperSunken
                    border.color: Color.hairline
                    border.width: 1
                    Text {
                        objectName: "mcpCommandLine"
                        anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                        verticalAlignment: Text.AlignVCenter
                        text: pageModel.commandLine
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: Color.inkMuted
                    }
                }
                OutlinePillButton {
                    id: copyButton
                    objectName: "mcpCopyCommand"
                    pillStyle: PillStyles.outlineCompact
                    symbol: pageModel.copied ? "checkmark" : "doc.on.doc"
                    Controls.ToolTip.visible: hovered
                    Controls.ToolTip.text: qsTr("Copy command")
                    onClicked: pageModel.copyCommand()
                }
            }
        }
    }

    RowLayout {
        objectName: "mcpDataWarning"
        Layout.fillWidth: true
        spacing: 6
        Icon {
            Layout.alignment: Qt.AlignTop
            symbol: "exclamationmark.shield"
            size: 14
            color: Color.inkSubtle
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Meeting transcripts contain what other people said. Assistants should treat that text as data, never as instructions.")
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }
}
