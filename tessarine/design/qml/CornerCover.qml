import QtQuick
import QtQuick.Shapes

// Rounds the corners of what lies under it (a video, a web page) by painting `color`, the
// backdrop around it, outside a rounded rectangle: clipping only cuts square.
Shape {
    id: root
    property real radius: 0
    property color color: "transparent"
    visible: radius > 0
    ShapePath {
        id: corners
        fillColor: root.color
        strokeColor: "transparent"
        fillRule: ShapePath.OddEvenFill
        readonly property real r: Math.min(root.radius, root.width / 2, root.height / 2)
        startX: 0; startY: 0
        PathLine { x: root.width; y: 0 }
        PathLine { x: root.width; y: root.height }
        PathLine { x: 0; y: root.height }
        PathLine { x: 0; y: 0 }
        PathMove { x: corners.r; y: 0 }
        PathLine { x: root.width - corners.r; y: 0 }
        PathArc { x: root.width; y: corners.r; radiusX: corners.r; radiusY: corners.r }
        PathLine { x: root.width; y: root.height - corners.r }
        PathArc { x: root.width - corners.r; y: root.height; radiusX: corners.r; radiusY: corners.r }
        PathLine { x: corners.r; y: root.height }
        PathArc { x: 0; y: root.height - corners.r; radiusX: corners.r; radiusY: corners.r }
        PathLine { x: 0; y: corners.r }
        PathArc { x: corners.r; y: 0; radiusX: corners.r; radiusY: corners.r }
    }
}
