import QtQuick
import QtQuick.Shapes
import Tessarine

// A score on a ring that fills from the top: its faint full circle, the arc of the score's share
// and the number in the score's colour.
Item {
    id: root
    property int score: 0
    property real fraction: 0
    property color color: Color.success
    property string label
    // Wider lines and a serif number on a large ring.
    readonly property bool large: width > 50
    readonly property real lineWidth: large ? 5 : 3

    implicitWidth: 34
    implicitHeight: 34

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.2)
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            PathAngleArc {
                centerX: root.width / 2; centerY: root.height / 2
                radiusX: (root.width - root.lineWidth) / 2; radiusY: (root.height - root.lineWidth) / 2
                startAngle: 0; sweepAngle: 360
            }
        }
        ShapePath {
            // No arc at all for a score of 0: a round cap would draw a dot at the top.
            strokeColor: root.fraction > 0 ? root.color : "transparent"
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.width / 2; centerY: root.height / 2
                radiusX: (root.width - root.lineWidth) / 2; radiusY: (root.height - root.lineWidth) / 2
                startAngle: -90; sweepAngle: 360 * root.fraction
            }
        }
    }
    Column {
        anchors.centerIn: parent
        // One text at the face's own spacing: the serif's figures are proportional, and a cell
        // per digit as wide as its widest one sets a narrow pair such as "74" apart. A ring shows
        // one settled score, so there is no counting for equal widths to steady.
        Text {
            objectName: "scoreRingValue"
            anchors.horizontalCenter: parent.horizontalCenter
            text: String(root.score)
            textFormat: Text.PlainText
            font: root.large ? BrandFont.serif(24) : BrandFont.sans(12, Font.Bold)
            color: root.color
        }
        Text {
            visible: root.label.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.label
            textFormat: Text.PlainText
            font: BrandFont.sans(11)
            color: Color.inkSubtle
        }
    }
}
