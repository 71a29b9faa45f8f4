import QtQuick
import Tessarine

// A small upper-case label above a block, tracked 0.14 of its size.
Text {
    property string label
    property real size: 11
    color: Color.inkSubtle

    text: label.toUpperCase()
    font: BrandFont.tracked(BrandFont.sans(size, Font.Bold), size * 0.14)
    textFormat: Text.PlainText
}
