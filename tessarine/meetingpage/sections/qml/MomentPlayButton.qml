import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// Plays one moment of the page's recording: pause while that moment plays, else play from one
// second before it. A moment is known only by its time, so two rows of one time share a state.
// Cards give their own two symbols and idle colour; `symbolOverride` (with `playingColor`) is
// the face of a row that something else is playing, such as a Play-all run.
T.AbstractButton {
    id: root
    required property var audioPlayer
    property real time: 0
    property string timeLabel
    property real iconSize: 18
    property bool showsTime: timeLabel.length > 0
    property string playSymbol: "play.circle.fill"
    property string pauseSymbol: "pause.circle.fill"
    property color idleColor: Color.forest
    property color playingColor: Color.forest
    property string symbolOverride
    // While a Play-all run goes no moment plays alone, so a tap always starts its moment.
    property bool suppressed: false
    readonly property bool playingThis: !suppressed && !!audioPlayer && audioPlayer.isPlaying
                                        && audioPlayer.lastMomentTimestamp === time

    // Rows of a long list show their list's one tooltip instead of each its own.
    property bool sharesToolTip: false
    readonly property string toolTipText: playingThis ? qsTr("Pause") : qsTr("Play this moment")

    hoverEnabled: true
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    onClicked: playingThis ? audioPlayer.togglePlayback() : audioPlayer.playMoment(time)

    Loader {
        active: root.hovered && !root.sharesToolTip
        sourceComponent: Controls.ToolTip {
            parent: root
            visible: true
            text: root.toolTipText
        }
    }

    contentItem: Row {
        id: row
        spacing: 5
        Icon {
            objectName: "momentPlaySymbol"
            symbol: root.symbolOverride.length > 0 ? root.symbolOverride
                  : root.playingThis ? root.pauseSymbol : root.playSymbol
            size: root.iconSize
            color: root.symbolOverride.length > 0 || root.playingThis ? root.playingColor : root.idleColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "momentTime"
            visible: root.showsTime
            text: root.timeLabel
            textFormat: Text.PlainText
            font: BrandFont.sans(12)
            color: Color.inkSubtle
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
