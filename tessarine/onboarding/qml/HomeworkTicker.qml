import QtQuick
import Tessarine

// The research's pill: what it is doing, that it is done, or that it hit a snag.
Rectangle {
    id: root
    property string status: "idle"
    property string text
    readonly property bool failed: status === "error"

    implicitWidth: row.implicitWidth + 24
    implicitHeight: Math.max(row.implicitHeight, 16) + 14
    radius: height / 2
    color: failed ? Color.amberTint : Color.paperRaised
    border.color: failed ? Qt.rgba(Color.warning.r, Color.warning.g, Color.warning.b, 0.25) : Color.hairline

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 9
        visible: root.status !== "idle"
        Spinner {
            visible: root.status === "running"
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon {
            visible: root.status === "done" || root.failed
            symbol: root.failed ? "exclamationmark.circle" : "checkmark"
            color: root.failed ? Color.warning : Color.success
            size: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "tickerText"
            text: root.text
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
