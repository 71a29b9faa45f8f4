import QtQuick
import Tessarine

// The filler-word block: the document's two figures, its note and, with a loaded recording,
// every occurrence with its own play button and a "Play all" run through them. `analysis` is
// InsightCards::fillerWords. A run ends when the card goes (block collapsed, page hidden,
// card destroyed), and that end pauses the player whatever was playing.
Column {
    id: root
    required property var analysis
    required property var audioPlayer
    readonly property alias run: playAll
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0
    property bool shown: false

    spacing: 8
    onVisibleChanged: {
        if (visible) shown = true
        else if (shown) playAll.stop()
    }
    Component.onCompleted: shown = visible
    Component.onDestruction: if (shown) playAll.stop()

    PlayAllRun {
        id: playAll
        player: root.audioPlayer
        times: root.analysis.times
    }

    Row {
        spacing: 28
        Repeater {
            model: [{value: root.analysis.total, label: qsTr("Total"), name: "fillerTotal"},
                    {value: root.analysis.perMinute, label: qsTr("Per Min"), name: "fillerPerMinute"}]
            Column {
                required property var modelData
                spacing: 2
                Text {
                    objectName: modelData.name
                    text: modelData.value
                    textFormat: Text.PlainText
                    font: BrandFont.serif(24)
                    color: Color.ink
                }
                PageEyebrow { label: modelData.label }
            }
        }
    }
    Text {
        objectName: "fillerNote"
        width: root.width
        text: root.analysis.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        lineHeight: 19 / 17
        font: BrandFont.sans(14)
        color: Color.inkMuted
    }
    Column {
        objectName: "fillerPlayback"
        visible: root.canPlay && root.analysis.instances.length > 0
        width: root.width
        spacing: 0
        Item { width: 1; height: 4 }
        RowDivider {}
        Item { width: 1; height: 12 }
        Row {
            spacing: 8
            OutlinePillButton {
                objectName: "playAllButton"
                pillStyle: PillStyles.outlineCompact
                symbol: playAll.isPlayingAll ? "pause.fill" : "play.fill"
                text: playAll.isPlayingAll ? qsTr("Pause") : qsTr("Play all")
                onClicked: playAll.isPlayingAll ? playAll.stop() : playAll.start()
            }
            Text {
                objectName: "playAllCounter"
                visible: playAll.isPlayingAll && playAll.currentPlayingIndex >= 0
                anchors.verticalCenter: parent.verticalCenter
                text: (playAll.currentPlayingIndex + 1) + " / " + playAll.count
                font: BrandFont.sans(12)
                color: Color.inkMuted
            }
        }
        Item { width: 1; height: 8 }
        Repeater {
            model: root.canPlay ? root.analysis.instances : []
            Rectangle {
                id: line
                objectName: "fillerRow"
                required property var modelData
                required property int index
                readonly property bool current: playAll.isPlayingAll && playAll.currentPlayingIndex === index
                readonly property bool highlighted: current || button.playingThis
                width: root.width
                height: lineContent.height + 6
                radius: 6
                color: highlighted ? Color.forestTint : "transparent"
                Row {
                    id: lineContent
                    x: 6
                    y: 3
                    width: line.width - 12
                    spacing: 8
                    MomentPlayButton {
                        id: button
                        objectName: "fillerPlay"
                        anchors.verticalCenter: parent.verticalCenter
                        audioPlayer: root.audioPlayer
                        time: line.modelData.timestamp
                        iconSize: 15
                        playSymbol: "play.circle"
                        pauseSymbol: "pause.circle"
                        idleColor: Color.inkSubtle
                        suppressed: playAll.isPlayingAll
                        symbolOverride: line.current ? "speaker.wave.2.fill" : ""
                    }
                    Text {
                        objectName: "fillerTime"
                        width: 36
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: line.modelData.timeLabel
                        font: BrandFont.sans(12)
                        color: Color.inkSubtle
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        height: 20
                        width: word.implicitWidth + 16
                        radius: 10
                        color: Color.amberTint
                        Text {
                            id: word
                            objectName: "fillerWord"
                            anchors.centerIn: parent
                            text: line.modelData.word
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12, Font.DemiBold)
                            color: Color.amber
                        }
                    }
                    Text {
                        objectName: "fillerContext"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, lineContent.width - x)
                        text: line.modelData.context
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: BrandFont.sans(13)
                        color: Color.inkMuted
                    }
                }
            }
        }
    }
}
