import QtQuick
import Tessarine

// A symbol drawn from the icon font: `Icon { symbol: "mic.fill"; size: 16 }`.
Text {
    property string symbol
    property real size: 16

    text: Icons.glyph(symbol)
    font.family: Icons.fontFamily
    font.pixelSize: Math.round(size)
    color: Color.inkMuted
    // A glyph is never markup: spares the check for rich text on every symbol.
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
