import QtQuick
import Tessarine

// The card every prompt is drawn in: the header, the prompt's own content, and a progress bar
// along the bottom edge that fills as the prompt's countdown runs. 320 wide, with a 10-point
// transparent margin around it in which the window's shadow falls.
Item {
    id: root
    property real progress: 0
    property color progressColor: "transparent"
    // The width the card is centred in (the failure prompt frames it wider).
    property real frameWidth: 340
    default property alias content: body.data

    implicitWidth: Math.max(340, frameWidth)
    implicitHeight: card.height + 20

    // The panel's shadow, in the margin kept for it: rings of faint black that widen and fade,
    // a point below the card (this Qt has no blur effect to draw one with).
    Repeater {
        model: 5
        Rectangle {
            required property int index
            x: card.x - index - 1
            y: card.y - index
            width: card.width + 2 * (index + 1)
            height: card.height + 2 * (index + 1)
            radius: card.radius + index + 1
            color: "black"
            opacity: 0.04 - index * 0.007
        }
    }
    Rectangle {
        id: card
        x: (root.implicitWidth - width) / 2
        y: 10
        // Three buttons need a little more room than two: at 320 the failure prompt's row
        // runs past the card.
        width: Math.max(320, root.frameWidth - 20)
        height: column.implicitHeight + 32
        radius: 14
        color: Color.paperSunken
        clip: true

        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10
            TessarinePromptHeader {}
            Item {
                id: body
                width: parent.width
                implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
                height: implicitHeight
            }
        }
        // The bar follows the card's rounded bottom corners: the strip cuts a full-width
        // rounded shape to the filled share, so no square end shows past a corner.
        Item {
            objectName: "progressBar"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            height: 3
            width: parent.width * Math.max(0, Math.min(1, root.progress))
            clip: true
            Rectangle {
                y: parent.height - height
                width: card.width
                height: 2 * card.radius
                radius: card.radius
                color: root.progressColor
            }
        }
        // The border lies over the bar.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Color.inkSoft.r, Color.inkSoft.g, Color.inkSoft.b, 0.08)
        }
    }
}
