import QtQuick
import Tessarine

// A tinted box with an eyebrow and a suggestion; grows with its text.
Rectangle {
    id: root
    property string eyebrow
    property string text
    property real textSize: 18
    property real topInset: 22
    property real leadingInset: 26
    property real bottomInset: 22
    property real trailingInset: 26
    property color fill: Color.forestTint
    property color eyebrowColor: Color.forest
    property color borderColor: "transparent"   // invisible by default

    implicitWidth: 320
    implicitHeight: column.implicitHeight + topInset + bottomInset
    radius: 14
    color: fill
    border.color: borderColor
    border.width: borderColor.a > 0 ? 1 : 0

    Column {
        id: column
        x: root.leadingInset
        y: root.topInset
        width: root.width - root.leadingInset - root.trailingInset
        spacing: 12
        PageEyebrow {
            label: root.eyebrow
            color: root.eyebrowColor
            size: 12
        }
        Text {
            objectName: "tryText"
            width: parent.width
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(root.textSize, Font.Medium)
            color: Color.ink
            lineHeightMode: Text.FixedHeight
            lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.5)
        }
    }
}
