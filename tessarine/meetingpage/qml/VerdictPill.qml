import QtQuick
import Tessarine

// A coloured capsule with a short verdict text.
Rectangle {
    id: root
    property string text
    property color fill
    property color foreground: "white"

    implicitWidth: label.implicitWidth + 26
    implicitHeight: 28
    radius: height / 2
    color: fill

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: BrandFont.sans(13, Font.Bold)
        color: root.foreground
    }
}
