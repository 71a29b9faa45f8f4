import QtQuick
import Tessarine

// The small brand line at the top of every prompt card: the tray icon's mark in the accent
// colour, its letter cut out as a template image shows it, then the name.
Row {
    spacing: 6
    Rectangle {
        objectName: "promptMark"
        width: 13
        height: 13
        radius: width * 0.22
        color: Color.accent
        anchors.verticalCenter: parent.verticalCenter
        Text {
            anchors.centerIn: parent
            text: "T"
            font: BrandFont.serif(parent.height * 0.5)
            color: Color.paperSunken
        }
    }
    Text {
        text: "Tessarine"
        font: BrandFont.tracked(BrandFont.sans(12, Font.DemiBold), 0.2)
        color: Color.inkSubtle
        anchors.verticalCenter: parent.verticalCenter
    }
}
