import QtQuick
import Tessarine

// The user's own words, verbatim (no Markdown, no links), selectable. Just as wide as a short
// text needs; a long one wraps within `maximumWidth`.
Rectangle {
    id: root
    property string text
    property real maximumWidth: 640

    implicitWidth: Math.min(maximumWidth, measure.implicitWidth + 32)
    implicitHeight: body.implicitHeight + 20
    radius: 14
    color: Color.forestTint

    Text {
        id: measure
        visible: false
        text: root.text
        textFormat: Text.PlainText
        font: body.font
    }
    TextEdit {
        id: body
        objectName: "bubbleText"
        x: 16
        y: 10
        width: root.width - 32
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: root.text
        font: BrandFont.sans(15)
        color: Color.ink
        selectionColor: Color.mint
        selectedTextColor: Color.ink
    }
}
