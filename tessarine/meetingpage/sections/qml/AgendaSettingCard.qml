import QtQuick
import Tessarine

// The agenda-setting block: the moment the agenda was set, quoted with its clarity and (with a
// loaded recording) its time and play button, then the coach's suggestion. `analysis` is
// InsightCards::agendaSetting.
Column {
    id: root
    required property var analysis
    required property var audioPlayer
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0
    readonly property var moment: analysis.moment

    spacing: 8

    Row {
        objectName: "agendaMoment"
        visible: !!root.moment
        width: root.width
        spacing: 8
        MomentPlayButton {
            id: play
            objectName: "agendaPlay"
            visible: root.canPlay
            audioPlayer: root.audioPlayer
            time: root.moment ? root.moment.timestamp : 0
            iconSize: 20
        }
        Column {
            width: parent.width - (play.visible ? play.width + 8 : 0)
            spacing: 4
            Row {
                spacing: 6
                Text {
                    objectName: "agendaTime"
                    visible: root.canPlay
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.moment ? root.moment.timeLabel : ""
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12)
                    color: Color.inkSubtle
                }
                TagPill {
                    objectName: "agendaClarity"
                    text: root.moment ? root.moment.clarity : ""
                    foreground: Color.inkMuted
                    background: Color.sand
                }
            }
            Text {
                objectName: "agendaQuote"
                width: parent.width
                text: root.moment ? root.moment.quote : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: BrandFont.serifItalic(15)
                color: Color.inkSoft
            }
        }
    }
    Text {
        objectName: "agendaSuggestion"
        width: root.width
        text: root.analysis.suggestion
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        lineHeight: 19 / 17
        font: BrandFont.sans(14)
        color: Color.inkMuted
    }
}
