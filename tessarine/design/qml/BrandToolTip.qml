import QtQuick
import QtQuick.Templates as T
import Tessarine

// A help text in the app's own look (brand sans on the raised paper with a hairline border),
// not the controls style's plain box. The text is shown as it stands, never as markup.
T.ToolTip {
    id: root
    delay: 600
    x: parent ? Math.round((parent.width - implicitWidth) / 2) : 0
    y: -implicitHeight - 6
    margins: 6
    padding: 0
    leftPadding: 9
    rightPadding: 9
    topPadding: 5
    bottomPadding: 5
    implicitWidth: Math.min(320, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent

    contentItem: Text {
        objectName: "toolTipText"
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: BrandFont.sans(12)
        color: Color.ink
    }
    background: Rectangle {
        radius: 6
        color: Color.paperRaised
        border.width: 1
        border.color: Color.hairlineStrong
    }
}
