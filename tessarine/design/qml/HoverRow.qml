import QtQuick
import QtQuick.Templates as T
import Tessarine

// A clickable row: its whole rectangle takes clicks, and it shows the sunken fill while the
// pointer is over it (no animation).
T.AbstractButton {
    id: root
    default property alias content: holder.data
    readonly property bool hovering: hovered
    // Set by a RowCard so the hover fill follows the card's rounded corners.
    property real topCornerRadius: 0
    property real bottomCornerRadius: 0
    // A hairline along the top edge, for a row below another: the row draws its own divider, so
    // a list's rows stay the card's own children (the card rounds their corners) and a row needs
    // no column around it. The line's point is added above the content.
    property bool divider: false

    hoverEnabled: true
    width: parent ? parent.width : implicitWidth
    leftPadding: 18
    rightPadding: 18
    topPadding: divider ? 14 : 13
    bottomPadding: 13
    implicitWidth: holder.implicitWidth + leftPadding + rightPadding
    implicitHeight: holder.implicitHeight + topPadding + bottomPadding

    contentItem: Item {
        id: holder
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }

    Rectangle {
        visible: root.divider
        width: root.width
        height: 1
        color: Color.hairline
    }

    // The fill is made when the pointer first comes over the row: most rows of a page are never
    // hovered, and three items a row were a good part of a long list's first frame.
    onHoveredChanged: if (hovered && !background) background = hoverFill.createObject(root)
    readonly property Component hoverFill: Component {
        Item {
            visible: root.hovering
            // Two overlapping rectangles give independent top and bottom corner radii.
            Rectangle {
                x: 1
                width: parent.width - 2
                y: root.topCornerRadius > 0 ? 1 : 0
                height: parent.height / 2 + radius
                radius: root.topCornerRadius
                color: Color.paperSunken
            }
            Rectangle {
                x: 1
                width: parent.width - 2
                y: parent.height / 2 - radius
                height: parent.height / 2 + radius - (root.bottomCornerRadius > 0 ? 1 : 0)
                radius: root.bottomCornerRadius
                color: Color.paperSunken
            }
        }
    }
}
