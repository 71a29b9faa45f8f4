import QtQuick
import Tessarine

// The user's own words, verbatim (no Markdown, no links), selectable. Just as wide as a short
// text needs; a long one wraps within `maximumWidth`.
Rectangle {
    id: root
    property string text
    property real maximumWidth: 640

    function escaped(plain) {
        return plain.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                    .replace(/"/g, "&quot;")
    }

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
        // Verbatim text with 3 points of extra line spacing: a plain text edit has no line
        // height, so the text goes in escaped, kept as typed (pre-wrap), in a spaced block.
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        text: "<div style=\"white-space:pre-wrap; line-height:118%\">" + root.escaped(root.text) + "</div>"
        font: BrandFont.sans(15)
        color: Color.ink
        selectionColor: Color.mint
        selectedTextColor: Color.ink
    }
}
