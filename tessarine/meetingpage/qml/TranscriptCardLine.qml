import QtQuick
import Tessarine

// One line of the transcript card: time, speaker and text; a click plays from its start. It is
// current while the player plays inside [start, end).
Item {
    id: root
    required property var modelData
    property AudioPlayerViewModel audioPlayer
    signal play(real start)
    readonly property bool current: audioPlayer !== null && audioPlayer.isPlaying
                                    && modelData.start <= audioPlayer.currentTime && audioPlayer.currentTime < modelData.end
    implicitHeight: row.implicitHeight + 6

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: root.current ? Qt.alpha(Color.mint, 0.1) : "transparent"
    }
    TapHandler { onTapped: root.play(root.modelData.start) }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
    // Three texts at fixed places rather than a layout: thousands of lines scroll through here.
    Item {
        id: row
        x: 4; y: 3
        width: parent.width - 8
        implicitHeight: Math.max(lineText.implicitHeight, timeText.implicitHeight + 2, speakerText.implicitHeight + 2)
        Text {
            id: timeText
            y: 2
            width: 36
            horizontalAlignment: Text.AlignRight
            text: root.modelData.time
            textFormat: Text.PlainText
            font: BrandFont.sans(12)
            color: Color.inkFaint
        }
        Text {
            id: speakerText
            objectName: "lineSpeaker"
            x: 44
            y: 2
            width: 76
            horizontalAlignment: Text.AlignRight
            text: root.modelData.speaker
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: BrandFont.sans(12, Font.Bold)
            color: root.modelData.me ? Color.forest : Color.inkSubtle
        }
        Text {
            id: lineText
            objectName: "lineText"
            x: 128
            width: Math.max(0, row.width - x)
            text: root.modelData.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // The sans face's natural line is 1.424 of its size; the card asks for 1.5.
            lineHeight: 1.5 / 1.424
            font: BrandFont.sans(14)
            color: Color.ink
        }
    }
}
