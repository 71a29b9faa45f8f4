import QtQuick
import Tessarine

// Drawn over the whole window while the desktop's window overview is open, so the window is
// easy to pick out: the application's mark and name. Takes no clicks.
Item {
    objectName: "missionControlBadge"
    enabled: false

    Rectangle {
        anchors.fill: parent
        color: Color.paperSunken
        opacity: 0.97
    }
    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 28

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 130
            height: 130
            radius: 30
            color: Color.accent
            Text {
                anchors.centerIn: parent
                text: "T"
                font: BrandFont.serif(84)
                color: "white"
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: "Tessarine"
            font.bold: true
            font.pixelSize: 96
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 24
            color: Color.ink
        }
    }
}
