import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The one stand-in for pages that later releases bring: the page's title, what it will show and,
// when given, one action. Pages stand in with it until their own arrive.
Rectangle {
    id: root
    objectName: "placeholderPage"
    property string title
    property string detail
    property string buttonTitle
    property bool busy: false
    signal buttonClicked()

    color: Color.paperSunken

    Column {
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 64)
        spacing: 14
        Spinner {
            visible: root.busy
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            objectName: "placeholderTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            textFormat: Text.PlainText
            font: BrandFont.serif(26)
            color: Color.ink
        }
        Text {
            objectName: "placeholderDetail"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.detail
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            color: Color.inkMuted
        }
        Item { width: 1; height: 6; visible: root.buttonTitle.length > 0 }
        OutlinePillButton {
            objectName: "placeholderButton"
            visible: root.buttonTitle.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.buttonTitle
            onClicked: root.buttonClicked()
        }
    }
}
