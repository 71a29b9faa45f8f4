import QtQuick
import Tessarine

// The share of submitted participants as a capsule over a sand track: green once everyone has
// submitted, the accent while some have, faint while nobody has.
Item {
    id: root
    property real progress: 0
    implicitHeight: 4

    readonly property real clamped: Math.max(0, Math.min(1, progress))
    readonly property color fillColor: progress >= 1 ? Color.success : progress > 0 ? Color.accent : Color.inkFaint

    Rectangle {
        objectName: "progressTrack"
        anchors.fill: parent
        radius: height / 2
        color: Color.sand
    }
    Rectangle {
        objectName: "progressFill"
        width: root.width * root.clamped
        height: parent.height
        radius: height / 2
        color: root.fillColor
        visible: width > 0
    }
}
