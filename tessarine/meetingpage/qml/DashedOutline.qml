import QtQuick
import Tessarine

// A status outline over its item: a rounded rectangle of `radius` (with `circle`, a circle),
// stroked inside the edge (inset by half the line) in `color`, `lineWidth` wide, dashed `dash`
// points on and off with square ends. Nothing at all without a colour: most statuses have no
// outline, and a diagram holds dozens of them, so the shape is only made for those that do, and
// from a file rather than a component of its own in every outline.
Loader {
    id: root
    property var color  // a colour, or undefined for no outline
    property real radius: 8
    property bool circle: false
    property real lineWidth: 1.5
    property var dash: [4, 3]

    objectName: "dashedOutline"
    visible: color !== undefined && color !== null
    source: visible ? Qt.resolvedUrl("DashedOutlineShape.qml") : ""
}
