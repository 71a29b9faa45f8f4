import QtQuick
import Tessarine

// The title of a page: serif 32, tight tracking, wraps to a second line and is cut after it.
Text {
    textFormat: Text.PlainText
    font: BrandFont.tracked(BrandFont.serif(32), -0.3)
    color: Color.ink
    wrapMode: Text.Wrap
    maximumLineCount: 2
    elide: Text.ElideRight
}
