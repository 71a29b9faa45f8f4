import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A job's status: a small spinner while it is analysed, then the status pill in its colours.
Row {
    id: root
    property string status
    property string text
    spacing: 6

    Spinner {
        visible: root.status === "analyzing"
        running: visible
        width: 14
        height: 14
        anchors.verticalCenter: parent.verticalCenter
    }
    TagPill {
        objectName: "statusPill"
        text: root.text
        foreground: root.status === "ready" ? Color.positive
                  : root.status === "failed" ? Color.critical
                  : root.status === "archived" ? Color.inkSubtle : Color.forest
        background: root.status === "ready" ? Color.positiveTint
                  : root.status === "failed" ? Color.dangerTint
                  : root.status === "archived" ? Color.sand : Color.forestTint
    }
}
