import QtQuick
import Tessarine

Text {
    property real size: 22
    font: BrandFont.serif(size)
    color: Color.ink
    wrapMode: Text.Wrap
}
