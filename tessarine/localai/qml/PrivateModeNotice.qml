import QtQuick
import Tessarine

// Tells the user that a page shows cloud data only. Takes no space unless the stored processing
// mode is private, and follows the setting live. With `showsMCPLink` it offers to ask from an AI
// app connected to the local archive instead; the page that places it answers `openConnections`.
Item {
    id: root
    property string text
    property bool showsMCPLink: false
    readonly property bool shown: ProcessingModeSetting.modeRaw === "privateOffline"

    signal openConnections()

    visible: shown
    implicitWidth: shown ? row.implicitWidth + 28 : 0
    implicitHeight: shown ? row.implicitHeight + 20 : 0

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }

    Row {
        id: row
        x: 14
        y: 10
        width: Math.max(0, root.width - 28)
        spacing: 8

        Icon {
            objectName: "privateModeNoticeIcon"
            y: 2
            symbol: "icloud.slash"
            size: 12
            color: Color.inkSubtle
        }
        Column {
            width: Math.max(0, row.width - 20)
            spacing: 4
            Text {
                objectName: "privateModeNoticeText"
                width: parent.width
                text: root.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkMuted
            }
            Text {
                objectName: "privateModeNoticeLink"
                visible: root.showsMCPLink
                text: "Ask from an AI app connected through MCP instead"
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.forest
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.openConnections()
                }
            }
        }
    }
}
