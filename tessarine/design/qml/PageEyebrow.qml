import QtQuick
import Tessarine

// A small upper-case label above a group of fields or choices.
Text {
    property string label
    property real size: 11

    text: label.toUpperCase()
    font: BrandFont.tracked(BrandFont.sans(size, Font.Bold), size * 0.14)
    color: Color.forest
    textFormat: Text.PlainText
}
