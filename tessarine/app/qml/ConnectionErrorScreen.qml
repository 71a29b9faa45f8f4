import QtQuick
import Tessarine

// The first profile load failed: fixed texts (never the error itself) and "Retry".
Rectangle {
    id: root
    objectName: "connectionErrorScreen"
    signal retry()
    color: Color.paperSunken

    Column {
        anchors.centerIn: parent
        spacing: 16

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "exclamationmark.triangle"
            size: 34
            color: Color.inkSubtle
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Unable to connect")
            font: BrandFont.sans(17, Font.DemiBold)
            color: Color.ink
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 300)
            text: qsTr("Check your internet connection and try again.")
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: BrandFont.sans(13)
            color: Color.inkMuted
        }
        FilledPillButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Retry")
            onClicked: root.retry()
        }
    }
}
