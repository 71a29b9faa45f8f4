import QtQuick
import Tessarine

// One coaching recommendation: an accent bar in the colour of its style, its title and body
// and, when it names a moment to play and the recording is loaded, a pill that plays that
// moment or pauses it. `recommendation` is InsightCards::recommendation. Not required
// properties: as a Repeater's delegate, a required player would be looked up among the model's
// roles and left empty.
Rectangle {
    id: root
    property var recommendation: ({})
    property var audioPlayer: null
    readonly property bool playable: !!audioPlayer && audioPlayer.duration > 0 && !!recommendation.hasMoment
    readonly property bool playingThis: playable && audioPlayer.isPlaying
                                        && audioPlayer.lastMomentTimestamp === recommendation.timestamp

    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: Color.paperRaised
    border.color: Color.hairline
    border.width: 1

    Rectangle {
        objectName: "recommendationAccent"
        x: 14
        y: 14 + 4
        width: 3
        height: column.implicitHeight - 8
        radius: 1.5
        color: root.recommendation.accent || Color.neutral
    }
    Column {
        id: column
        x: 14 + 3 + 12
        y: 14
        width: root.width - 28 - 15
        spacing: 5
        Text {
            objectName: "recommendationTitle"
            width: parent.width
            text: root.recommendation.title || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(15, Font.DemiBold)
            color: Color.ink
        }
        TextEdit {
            id: body
            objectName: "recommendationBody"
            width: parent.width
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.recommendation.body || ""
            font: BrandFont.sans(14)
            color: Color.inkMuted
            selectionColor: Color.forestTint
            TextLineSpacing { document: body.textDocument; spacing: 2 }
        }
        Item { visible: root.playable; width: 1; height: 4 - column.spacing }
        OutlinePillButton {
            objectName: "recommendationPlay"
            visible: root.playable
            pillStyle: PillStyles.outlineCompact
            symbol: root.playingThis ? "pause.fill" : "play.fill"
            symbolSize: 9
            labelSpacing: 5
            text: root.playingThis ? qsTr("Pause")
                : root.recommendation.actionLabel ? root.recommendation.actionLabel
                : qsTr("Hear the moment")
            onClicked: root.playingThis ? root.audioPlayer.togglePlayback()
                                        : root.audioPlayer.playMoment(root.recommendation.timestamp)
        }
    }
}
