import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The status chip of one server-side tool call. Not interactive; an error's message is not shown.
Rectangle {
    id: root
    property string status      // "pendingInput", "running", "done" or "error"
    property string statusLine  // "Calling List Jobs"

    implicitHeight: 26
    implicitWidth: 520
    width: parent ? Math.min(520, parent.width) : 520
    radius: 8
    color: Color.paperRaised
    border.color: Color.hairline
    border.width: 1

    Row {
        x: 10
        width: root.width - 20
        height: root.height
        spacing: 6

        Spinner {
            objectName: "toolProgress"
            visible: root.status === "pendingInput" || root.status === "running"
            running: visible
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon {
            objectName: "toolStatusIcon"
            visible: root.status === "done" || root.status === "error"
            symbol: root.status === "error" ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
            size: 11
            color: root.status === "error" ? Color.critical : Color.success
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon {
            symbol: "wrench.and.screwdriver"
            size: 10
            font.weight: Font.DemiBold
            color: Color.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "toolStatusLine"
            width: Math.max(0, parent.width - x)
            text: root.statusLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: BrandFont.sans(12, Font.DemiBold)
            color: Color.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
