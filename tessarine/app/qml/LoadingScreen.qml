import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A spinner labelled "Loading…", centred in the whole window.
Rectangle {
    objectName: "loadingScreen"
    color: Color.paperSunken

    Column {
        anchors.centerIn: parent
        spacing: 12
        Controls.BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Loading…")
            font: BrandFont.sans(13)
            color: Color.inkMuted
        }
    }
}
