import QtQuick
import Tessarine

Rectangle {
    id: root
    property string text
    property color foreground: Color.forest
    property color background: Color.forestTint

    implicitHeight: 24
    height: 24
    implicitWidth: label.implicitWidth + 20
    radius: height / 2
    color: background
    // A row aligned on its texts' baselines sets the pill on its label's.
    baselineOffset: label.y + label.baselineOffset

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        textFormat: Text.PlainText
        font: BrandFont.sans(12, Font.Medium)
        color: root.foreground
    }
}
