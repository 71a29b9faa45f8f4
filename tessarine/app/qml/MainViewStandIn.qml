import QtQuick
import Tessarine

// The signed-in, onboarded window until the main view with its sidebar takes this place: the
// status of the recording road and what the tray starts and stops.
Rectangle {
    id: root
    objectName: "mainView"
    required property AppState appState
    color: Color.paperSunken

    Column {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 12

        PageTitle { text: qsTr("Meetings") }
        Text {
            objectName: "recordingState"
            text: root.appState.isRecording ? qsTr("Recording…")
                : root.appState.isStartingRecording ? qsTr("Starting recording…")
                : qsTr("Start a recording from the tray menu.")
            font: BrandFont.sans(14)
            color: Color.inkMuted
        }
        Text {
            objectName: "statusLine"
            visible: text.length > 0
            text: root.appState.statusMessage
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }
}
