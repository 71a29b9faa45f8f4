import QtQuick
import Tessarine

// The coach speaking: its avatar and a bubble whose corner towards the avatar is tight.
Row {
    id: root
    default property alias content: holder.data
    // A plain sentence in the bubble's own look, when no content is given.
    property string text
    spacing: 11

    Rectangle {
        width: 36
        height: 36
        radius: 18
        color: Color.forest
        Text {
            anchors.centerIn: parent
            text: "T"
            font: BrandFont.serif(17, Font.DemiBold)
            color: "white"
        }
    }
    Item {
        id: bubble
        width: root.width - 36 - root.spacing
        height: holder.height + 28
        // Three corners of 16 and the one towards the avatar of 4.
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Color.paperRaised
            border.color: Color.hairline
        }
        Rectangle {
            width: 18
            height: 18
            radius: 4
            color: Color.paperRaised
            border.color: Color.hairline
        }
        Rectangle {
            x: 1
            y: 1
            width: 20
            height: 20
            color: Color.paperRaised
        }
        Column {
            id: holder
            x: 17
            y: 14
            width: bubble.width - 34
            spacing: 8
            Text {
                visible: root.text.length > 0
                width: parent.width
                text: root.text
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: BrandFont.sans(16)
                color: Color.inkSoft
                lineHeight: 1.15
            }
        }
    }
}
