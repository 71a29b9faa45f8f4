import QtQuick
import Tessarine

// The strip beside a chapter card's block: a round badge in `gutterColor`, a thin line under it
// down the block's height, and the block's content (this item's children) 56 to the right.
Item {
    id: root
    property color gutterColor
    property real lineOpacity: 0.35
    property Component badge
    default property alias content: holder.data

    implicitHeight: Math.max(holder.childrenRect.height, 32)

    Rectangle {
        objectName: "gutterBadge"
        width: 32; height: 32; radius: 16
        color: root.gutterColor
        Loader { anchors.centerIn: parent; sourceComponent: root.badge }
    }
    Rectangle {
        x: 15; y: 40
        width: 2; radius: 1
        height: Math.max(0, root.height - y)
        color: root.gutterColor
        opacity: root.lineOpacity
    }
    Item {
        id: holder
        x: 56
        width: root.width - 56
        height: childrenRect.height
    }
}
