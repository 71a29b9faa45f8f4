import QtQuick
import QtQuick.Templates as T
import Tessarine

// A text field in the brand look; `minimumHeight` is only a minimum.
T.TextField {
    id: root
    property real minimumHeight: 36

    font: BrandFont.sans(14)
    color: Color.inkSoft
    placeholderTextColor: Color.inkFaint
    selectionColor: Color.forestTint
    selectedTextColor: Color.ink
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding, 120)
    implicitHeight: Math.max(minimumHeight, contentHeight + topPadding + bottomPadding)

    Text {
        x: root.leftPadding
        width: root.width - root.leftPadding - root.rightPadding
        height: root.height
        verticalAlignment: Text.AlignVCenter
        text: root.placeholderText
        textFormat: Text.PlainText
        font: root.font
        color: root.placeholderTextColor
        elide: Text.ElideRight
        visible: !root.length && !root.preeditText
    }

    background: Rectangle {
        radius: 10
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }
}
