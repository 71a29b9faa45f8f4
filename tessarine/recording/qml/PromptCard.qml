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

    Rectangle {
        id: card
        x: (root.implicitWidth - width) / 2
        y: 10
        // Three buttons need a little more room than two.
        width: Math.max(320, root.frameWidth - 20)
        height: column.implicitHeight + 32
        radius: 14
        color: Color.paperSunken
        border.width: 1
        border.color: Qt.rgba(Color.inkSoft.r, Color.inkSoft.g, Color.inkSoft.b, 0.08)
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
        Rectangle {
            objectName: "progressBar"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            height: 3
            width: parent.width * Math.max(0, Math.min(1, root.progress))
            color: root.progressColor
        }
    }
}
