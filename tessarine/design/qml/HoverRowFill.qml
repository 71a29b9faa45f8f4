import QtQuick
import Tessarine

// The sunken fill of a HoverRow while the pointer is over it, made on its first hover. Below
// the row's own divider line, and below its content.
Item {
    id: fill
    required property Item row
    z: -1
    width: row.width
    height: row.height
    visible: row.hovering
    // Two overlapping rectangles give independent top and bottom corner radii.
    Rectangle {
        x: 1
        width: parent.width - 2
        y: fill.row.topCornerRadius > 0 ? 1 : 0
        height: parent.height / 2 + radius
        radius: fill.row.topCornerRadius
        color: Color.paperSunken
    }
    Rectangle {
        x: 1
        width: parent.width - 2
        y: parent.height / 2 - radius
        height: parent.height / 2 + radius - (fill.row.bottomCornerRadius > 0 ? 1 : 0)
        radius: fill.row.bottomCornerRadius
        color: Color.paperSunken
    }
}
