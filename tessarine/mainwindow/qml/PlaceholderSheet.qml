import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The one stand-in for sheets that later releases bring: a modal card with a title, a line on
// what it will offer and a Close button.
Controls.Popup {
    id: root
    objectName: "placeholderSheet"
    property string title
    property string detail

    modal: true
    anchors.centerIn: Controls.Overlay.overlay
    width: Math.min(460, parent ? parent.width - 64 : 460)
    padding: 28
    closePolicy: Controls.Popup.CloseOnEscape
    background: Rectangle {
        radius: 14
        color: Color.paperRaised
        border.color: Color.hairline
    }
    contentItem: Column {
        spacing: 14
        Text {
            width: root.availableWidth
            wrapMode: Text.Wrap
            text: root.title
            textFormat: Text.PlainText
            font: BrandFont.serif(24)
            color: Color.ink
        }
        Text {
            width: root.availableWidth
            wrapMode: Text.Wrap
            text: root.detail
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            color: Color.inkMuted
        }
        OutlinePillButton {
            objectName: "placeholderSheetClose"
            text: qsTr("Close")
            onClicked: root.close()
        }
    }
}
