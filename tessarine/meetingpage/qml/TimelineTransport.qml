import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// Play/pause and the time readout at the timeline's leading side; follows the player's ticks.
Column {
    id: root
    required property AudioPlayerViewModel audioPlayer
    required property MeetingPagePlayback playback
    required property real total
    readonly property bool canPlay: audioPlayer.duration > 0

    spacing: 4

    RoundPlayButton {
        id: play
        objectName: "timelinePlayButton"
        anchors.horizontalCenter: parent.horizontalCenter
        isPlaying: root.audioPlayer.isPlaying
        disabled: !root.canPlay
        hoverEnabled: true
        onClicked: root.playback.togglePlayback()
        // A disabled button hears no hover; the tip sits on a handler that always does.
        HoverHandler { id: hover }
        Controls.ToolTip.visible: hover.hovered && !root.canPlay
        Controls.ToolTip.delay: 600
        Controls.ToolTip.text: qsTr("No local recording for this meeting")
    }
    Row {
        objectName: "timelineReadout"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 2
        Text {
            objectName: "timelineCurrentTime"
            text: MeetingPageStyle.timeLabel(root.audioPlayer.currentTime)
            textFormat: Text.PlainText
            font: BrandFont.sans(11, Font.Bold)
            color: Color.ink
        }
        Text {
            text: "/ " + MeetingPageStyle.timeLabel(root.total)
            textFormat: Text.PlainText
            font: BrandFont.sans(11)
            color: Color.inkSubtle
        }
    }
}
