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

        WhistleMark {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 130
            color: Color.accent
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
