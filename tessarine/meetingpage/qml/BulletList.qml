import QtQuick
import Tessarine

// Lines with bullets; equal texts are rows of their own.
Column {
    id: root
    property var items: []
    property real size: 15
    property real lineHeight: 1.55
    property color color: Color.inkSoft
    property real gap: 6

    spacing: gap
    leftPadding: 10


    Repeater {
        model: root.items.length
        Row {
            required property int index
            objectName: "bulletRow"
            spacing: 8
            width: root.width - root.leftPadding
            Text {
                text: qsTr("•")
                font: BrandFont.sans(root.size)
                color: Color.inkSubtle
            }
            Text {
                width: parent.width - x
                text: root.items[parent.index]
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(root.size)
                color: root.color
                lineHeightMode: Text.FixedHeight
                lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, root.lineHeight)
            }
        }
    }
}
