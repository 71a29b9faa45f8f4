import QtQuick
import Tessarine

// The open content of the filler-word, agenda and meeting-close blocks: a few facts, the timed
// moments with their play buttons, and the suggestion. `analysis` is {facts: [text],
// moments: [{timestamp, timeLabel, text}], suggestion}.
Column {
    id: root
    required property var analysis
    required property var audioPlayer
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0

    spacing: 10

    Repeater {
        model: root.analysis.facts
        Text {
            required property string modelData
            width: root.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(14)
            color: Color.inkSoft
        }
    }
    Repeater {
        model: root.analysis.moments
        Row {
            id: momentRow
            required property var modelData
            width: root.width
            spacing: 8
            MomentPlayButton {
                visible: root.canPlay
                audioPlayer: root.audioPlayer
                time: momentRow.modelData.timestamp
                timeLabel: momentRow.modelData.timeLabel
            }
            Text {
                width: parent.width - 80
                text: momentRow.modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
        }
    }
    TryBox {
        visible: root.analysis.suggestion.length > 0
        width: root.width
        eyebrow: qsTr("Try")
        text: root.analysis.suggestion
        textSize: 14
        topInset: 12
        bottomInset: 12
        leadingInset: 14
        trailingInset: 14
    }
}
