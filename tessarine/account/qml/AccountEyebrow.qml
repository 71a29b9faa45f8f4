import QtQuick
import Tessarine

// A small upper-case label above a group of choices.
Text {
    property string label

    text: label.toUpperCase()
    font: BrandFont.tracked(BrandFont.sans(11, Font.Bold), 0.8)
    color: Color.forest
    textFormat: Text.PlainText
}
