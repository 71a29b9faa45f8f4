import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// One closed moment of the voice section: its dot and name, what it was about, where it lies,
// and a play button. A click anywhere opens it (`open`); the play button asks to play (`play`).
T.AbstractButton {
    id: root
    objectName: "voiceSectionRow"
    property int momentIndex
    property string name
    property color accent
    property string summary
    property string place
    property bool compact: false
    property MeetingPagePlayback playback
    readonly property bool playing: playback !== null && playback.momentPlaying === momentIndex
                                    && playback.player !== null && playback.player.isPlaying
                                    && playback.isPlayingMoment(momentIndex)
    readonly property bool canPlay: playback !== null && playback.player !== null
                                    && playback.player.duration > 0 && playback.canPlay()
    signal open()
    signal play()

    implicitHeight: content.implicitHeight + 28
    Accessible.name: name
    onClicked: root.open()

    background: Rectangle {
        radius: 12
        color: root.playing ? Color.forestTint : Color.paperRaised
        border.width: 1
        border.color: root.playing ? Color.mintDeep : Color.hairline
    }
    contentItem: Item {
        RowLayout {
            id: content
            x: 18
            y: 14
            width: parent.width - 36
            spacing: 14
            Rectangle { width: 8; height: 8; radius: 4; color: root.accent }
            Text {
                objectName: "voiceRowName"
                Layout.preferredWidth: 130
                text: root.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(13, Font.Bold)
                color: root.accent
            }
            Text {
                objectName: "voiceRowSummary"
                Layout.fillWidth: true
                text: root.summary
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(14)
                color: Color.inkSoft
            }
            Text {
                objectName: "voiceRowPlace"
                Layout.preferredWidth: root.compact ? 120 : 220
                text: root.place
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignRight
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
            RoundPlayButton {
                objectName: "voiceRowPlay"
                isPlaying: root.playing
                size: 30
                iconSize: 11
                fill: root.playing ? Color.forest : Color.paperRaised
                foreground: root.playing ? "white" : Color.forest
                border: root.playing ? Color.forest : Color.hairlineStrong
                disabled: !root.canPlay
                hoverEnabled: true
                Controls.ToolTip.visible: hovered
                Controls.ToolTip.delay: 600
                Controls.ToolTip.text: qsTr("Play this moment")
                onClicked: root.play()
            }
            Text {
                Layout.preferredWidth: 12
                text: "\u203A"
                font: BrandFont.sans(14)
                color: Color.inkFaint
            }
        }
    }
}
