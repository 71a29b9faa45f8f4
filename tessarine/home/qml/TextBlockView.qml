import QtQuick
import Tessarine

// A text block of an insight: its heading and its body, both as typed (no Markdown).
Card {
    id: root
    required property var block
    padding: 22

    Column {
        width: parent.width
        spacing: 10
        Text {
            objectName: "textBlockHeading"
            visible: root.block.hasHeading
            width: parent.width
            text: root.block.heading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(17, Font.DemiBold)
            color: Color.ink
        }
        Text {
            objectName: "textBlockBody"
            visible: root.block.hasText
            width: parent.width
            text: root.block.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.25
            font: BrandFont.sans(15)
            color: Color.inkSoft
        }
    }
}
