import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The live transcript as bubbles, the newest kept in view, with the controls to hide the card
// and to stop the recording.
FloatingCard {
    id: root
    objectName: "liveTranscriptCard"
    required property AppState appState
    signal stop()
    title: qsTr("Live transcript")

    ListView {
        id: lines
        objectName: "transcriptLines"
        anchors.fill: parent
        anchors.margins: 16
        clip: true
        spacing: 8
        model: root.appState.liveTranscript
        onCountChanged: Qt.callLater(positionViewAtEnd)
        delegate: Item {
            required property string text
            required property string speaker
            readonly property bool mine: speaker === "Me"
            width: ListView.view.width
            height: bubble.height
            Rectangle {
                id: bubble
                objectName: "transcriptBubble"
                anchors.right: parent.mine ? parent.right : undefined
                width: Math.min(parent.width * 0.75, bubbleText.implicitWidth + 24)
                height: bubbleText.implicitHeight + 16
                radius: 12
                color: parent.mine ? Color.forestTint : Color.sand
                Text {
                    id: bubbleText
                    x: 12; y: 8
                    width: Math.min(implicitWidth, lines.width * 0.75 - 24)
                    text: parent.parent.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(14)
                    color: Color.ink
                }
            }
        }
    }

    footer: Row {
        x: 16
        height: 52
        spacing: 10
        Controls.AbstractButton {
            objectName: "transcriptStopButton"
            visible: root.appState.isRecording
            anchors.verticalCenter: parent.verticalCenter
            width: 28; height: 28
            background: Rectangle { radius: 14; color: Color.critical }
            Controls.ToolTip.visible: hovered
            Controls.ToolTip.text: qsTr("Stop recording")
            onClicked: root.stop()
        }
    }
}
