import QtQuick
import QtQuick.Shapes
import Tessarine

// The application's mark, a coach's whistle, drawn as one tinted shape in a square of `size`.
Item {
    id: root
    property real size: 18
    property color color: Color.accent

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        antialiasing: true
        // The mouthpiece to the left, the round chamber to the right, on a 24-unit grid.
        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            scale: Qt.size(root.size / 24, root.size / 24)
            startX: 2; startY: 8
            PathLine { x: 12; y: 8 }
            PathArc { x: 12; y: 21; radiusX: 7; radiusY: 6.5; useLargeArc: true }
            PathArc { x: 8.5; y: 12.5; radiusX: 6.5; radiusY: 6.5 }
            PathLine { x: 2; y: 12.5 }
            PathLine { x: 2; y: 8 }
        }
        ShapePath {
            fillColor: Color.paperRaised
            strokeColor: "transparent"
            scale: Qt.size(root.size / 24, root.size / 24)
            PathAngleArc { centerX: 13.5; centerY: 14.5; radiusX: 2.2; radiusY: 2.2; startAngle: 0; sweepAngle: 360 }
        }
    }
}
