import QtQuick
import QtQuick.Templates as T
import Tessarine

// Plays one moment of the page's recording: pause while that moment plays, else play from one
// second before it. A moment is known only by its time, so two rows of one time share a state.
T.AbstractButton {
    id: root
    required property var audioPlayer
    property real time: 0
    property string timeLabel
    property real iconSize: 18
    property bool showsTime: timeLabel.length > 0
    readonly property bool playingThis: !!audioPlayer && audioPlayer.isPlaying
                                        && audioPlayer.lastMomentTimestamp === time

    hoverEnabled: true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    T.ToolTip.visible: hovered
    T.ToolTip.text: playingThis ? qsTr("Pause") : qsTr("Play this moment")
    onClicked: playingThis ? audioPlayer.togglePlayback() : audioPlayer.playMoment(time)

    contentItem: Row {
        id: row
        spacing: 5
        Icon {
            objectName: "momentPlaySymbol"
            symbol: root.playingThis ? "pause.circle.fill" : "play.circle.fill"
            size: root.iconSize
            color: Color.forest
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "momentTime"
            visible: root.showsTime
            text: root.timeLabel
            font: BrandFont.sans(12)
            color: Color.inkSubtle
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
