import QtQuick
import Tessarine

// The strip beside a chapter card's block: a round badge in `gutterColor` with a short text (a
// number, a mark or an icon's glyph in the icon font), a thin line under it down the block's
// height, and the block's content (this item's children) 56 to the right. The badge is one text
// rather than a component made per block: a card holds a badge for each of its points.
Item {
    id: root
    property color gutterColor
    property real lineOpacity: 0.35
    property string badgeText
    property font badgeFont
    property color badgeColor: "white"
    default property alias content: holder.data

    implicitHeight: Math.max(holder.childrenRect.height, 32)

    Rectangle {
        objectName: "gutterBadge"
        width: 32; height: 32; radius: 16
        color: root.gutterColor
        Text {
            anchors.centerIn: parent
            text: root.badgeText
            textFormat: Text.PlainText
            font: root.badgeFont
            color: root.badgeColor
        }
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
