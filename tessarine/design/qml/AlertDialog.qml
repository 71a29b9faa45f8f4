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
    header: Text {
        objectName: "alertTitle"
        visible: text.length > 0
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        padding: 20
        bottomPadding: 0
        font: BrandFont.sans(16, Font.DemiBold)
        color: Color.ink
    }
    Controls.Overlay.modal: Rectangle { color: Qt.rgba(Color.ink.r, Color.ink.g, Color.ink.b, 0.25) }
}
