import QtQuick
import Tessarine

Text {
    textFormat: Text.PlainText
    property real size: 22
    font: BrandFont.serif(size)
    color: Color.ink
    wrapMode: Text.Wrap
}
