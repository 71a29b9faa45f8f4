import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A modal alert in the application's own look: a rounded raised card with its title in the brand
// face over the dimmed window. The content and the footer are the alert's own.
Controls.Dialog {
    id: root
    modal: true
    padding: 20
    topPadding: 8

    background: Rectangle {
        radius: 12
        color: Color.paperRaised
        border.color: Color.hairline
    }
    // The title wraps at the dialog's width, and a dialog without a width of its own takes it from
    // the title: from the title's width on one line, measured apart from the wrapped text, whose
    // size would follow the width it is given and feed back into it (a binding loop).
    header: Item {
        visible: root.title.length > 0
        implicitWidth: Math.ceil(titleMetrics.advanceWidth) + title.leftPadding + title.rightPadding
        implicitHeight: title.implicitHeight
        TextMetrics {
            id: titleMetrics
            font: title.font
            text: root.title
        }
        Text {
            id: title
            objectName: "alertTitle"
            width: parent.width
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            padding: 20
            bottomPadding: 0
            font: BrandFont.sans(16, Font.DemiBold)
            color: Color.ink
        }
    }
    Controls.Overlay.modal: Rectangle { color: Qt.rgba(Color.ink.r, Color.ink.g, Color.ink.b, 0.25) }
}
