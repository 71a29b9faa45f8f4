import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// One closed moment of the voice section: its dot and name, what it was about, where it lies,
// and a play button. A click anywhere opens it (`open`); the play button asks to play (`play`).
// A section holds one of these per moment, so its pieces sit at fixed places on the button
// itself, without a layout, a content item or a tooltip of their own until one is needed.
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

    // 18 points of padding each side and 14 between the pieces: the dot (8), the name (130), the
    // summary (the rest), the place (120 compact, else 220), the play button (30), the chevron
    // (12). The button is the tallest piece; 14 points above and below it.
    readonly property real placeWidth: compact ? 120 : 220
    readonly property real trailing: width - 18 - 12
    implicitHeight: 30 + 28
    Accessible.name: name
    onClicked: root.open()

    background: Rectangle {
        radius: 12
        color: root.playing ? Color.forestTint : Color.paperRaised
        border.width: 1
        border.color: root.playing ? Color.mintDeep : Color.hairline
    }

    Rectangle {
        x: 18
        y: Math.round((root.height - height) / 2)
        width: 8
        height: 8
        radius: 4
        color: root.accent
    }
    Text {
        objectName: "voiceRowName"
        x: 40
        y: Math.round((root.height - height) / 2)
        width: 130
        text: root.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: BrandFont.sans(13, Font.Bold)
        color: root.accent
    }
    Text {
        objectName: "voiceRowSummary"
        x: 184
        y: Math.round((root.height - height) / 2)
        width: Math.max(0, root.trailing - 14 - 30 - 14 - root.placeWidth - 14 - x)
        text: root.summary
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font: BrandFont.sans(14)
        color: Color.inkSoft
    }
    Text {
        objectName: "voiceRowPlace"
        x: root.trailing - 14 - 30 - 14 - width
        y: Math.round((root.height - height) / 2)
        width: root.placeWidth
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
        x: root.trailing - 14 - 30
        y: Math.round((root.height - height) / 2)
        isPlaying: root.playing
        size: 30
        iconSize: 11
        fill: root.playing ? Color.forest : Color.paperRaised
        foreground: root.playing ? "white" : Color.forest
        border: root.playing ? Color.forest : Color.hairlineStrong
        disabled: !root.canPlay
        hoverEnabled: true
        onClicked: root.play()
        // Made while the pointer is over the button: forty rows need no forty tooltips at once.
        Loader {
            anchors.fill: parent
            active: parent.hovered
            sourceComponent: BrandToolTip { visible: true; text: qsTr("Play this moment") }
        }
    }
    Text {
        x: root.trailing
        y: Math.round((root.height - height) / 2)
        width: 12
        text: "\u203A"
        font: BrandFont.sans(14)
        color: Color.inkFaint
    }
}
