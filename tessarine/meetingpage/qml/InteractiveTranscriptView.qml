import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The transcript panel: with a loaded recording and timed segments, one row per segment that
// plays from the word clicked (from the row's start where it has no word times, or the click
// falls beside its text) and is tinted while the player is inside it; otherwise the
// plain transcript, or a line saying there is none. `segments` are the rows of
// InsightCards::transcriptRows (the speaker already named by the page). Rows are built as they
// scroll into view, and a player tick re-tints the built rows without building any.
Rectangle {
    id: root
    property var segments: []
    property string transcript
    property AudioPlayerViewModel audioPlayer: null

    // Derived once per segment list, not per tick: any segment with a start or end past 0.
    readonly property bool hasTimedSegments: {
        const rows = root.segments
        if (!rows) return false
        for (let i = 0; i < rows.length; ++i)
            if (rows[i].startTime > 0 || rows[i].endTime > 0) return true
        return false
    }
    readonly property bool interactive: !!audioPlayer && audioPlayer.duration > 0 && !!segments && hasTimedSegments
    readonly property string mode: interactive ? "interactive" : transcript.length > 0 ? "text" : "empty"
    readonly property bool playing: !!audioPlayer && audioPlayer.isPlaying
    readonly property real position: audioPlayer ? audioPlayer.currentTime : 0

    // Where a click at `point` (in `text`'s coordinates) on a row plays from: the start of the
    // word under it, else the row's start.
    function startAt(row, text, point) {
        const words = row.words
        if (!words || words.length === 0 || point.x < 0 || point.y < 0
                || point.x > text.width || point.y > text.height)
            return row.startTime
        const at = text.positionAt(point.x, point.y)
        let start = row.startTime
        for (let i = 0; i < words.length && words[i].at <= at; ++i)
            start = words[i].startTime
        return start
    }

    implicitHeight: (mode === "interactive" ? interactiveColumn.implicitHeight
                     : mode === "text" ? textArea.height : emptyLine.implicitHeight)
    radius: 10
    color: Color.paperSunken
    border.width: 1
    border.color: Color.hairline

    Column {
        id: interactiveColumn
        visible: root.mode === "interactive"
        width: root.width
        spacing: 4
        Row {
            objectName: "transcriptHint"
            x: 12
            topPadding: 10
            spacing: 5
            Icon { symbol: "hand.tap"; size: 10; color: Color.inkFaint; anchors.verticalCenter: hintText.verticalCenter }
            Text {
                id: hintText
                text: qsTr("Tap words to jump")
                font: BrandFont.sans(12)
                color: Color.inkFaint
            }
        }
        ListView {
            id: rows
            objectName: "transcriptRows"
            width: parent.width
            height: Math.min(contentHeight + topMargin + bottomMargin, 300)
            clip: true
            topMargin: 6
            bottomMargin: 6
            leftMargin: 8
            rightMargin: 8
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: root.mode === "interactive" ? root.segments : []
            Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AlwaysOn }
            // A plain rectangle and a mouse area: a row is built whenever it scrolls into view.
            delegate: Rectangle {
                id: row
                objectName: "transcriptSegment"
                required property var modelData
                readonly property bool active: modelData.startTime <= root.position && root.position < modelData.endTime
                                               && root.playing
                width: rows.width - rows.leftMargin - rows.rightMargin
                height: content.implicitHeight + 8
                radius: 6
                color: active ? Color.forestTint : "transparent"
                Row {
                    id: content
                    x: 6
                    y: 4
                    spacing: 8
                    Text {
                        objectName: "segmentTime"
                        width: 34
                        topPadding: 1
                        horizontalAlignment: Text.AlignRight
                        text: row.modelData.timeLabel
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12)
                        color: Color.inkFaint
                    }
                    Text {
                        objectName: "segmentSpeaker"
                        width: 72
                        topPadding: 1
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: row.modelData.speaker
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12, Font.DemiBold)
                        color: row.modelData.isMe ? Color.forest : Color.inkSubtle
                    }
                    // Read-only text that tells which character lies under a click; the row's
                    // mouse area above it takes every click.
                    TextEdit {
                        id: segmentText
                        objectName: "segmentText"
                        width: row.width - 12 - 34 - 72 - 16
                        readOnly: true
                        selectByMouse: false
                        activeFocusOnPress: false
                        wrapMode: TextEdit.Wrap
                        text: row.modelData.text
                        textFormat: TextEdit.PlainText
                        font: BrandFont.sans(14)
                        color: row.active ? Color.ink : Color.inkSoft
                        TextLineSpacing { document: segmentText.textDocument; spacing: 2 }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: (mouse) => {
                        root.audioPlayer.seek(root.startAt(row.modelData, segmentText,
                                                           mapToItem(segmentText, mouse.x, mouse.y)))
                        if (!root.audioPlayer.isPlaying) root.audioPlayer.togglePlayback()
                    }
                }
            }
        }
    }

    Flickable {
        id: textArea
        objectName: "transcriptTextArea"
        visible: root.mode === "text"
        width: root.width
        height: Math.min(fullText.implicitHeight, 300)
        contentHeight: fullText.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AlwaysOn }
        TextEdit {
            id: fullText
            objectName: "transcriptText"
            width: textArea.width
            padding: 12
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            text: root.mode === "text" ? root.transcript : ""
            font: BrandFont.sans(14)
            color: Color.inkSoft
            selectionColor: Color.forestTint
            TextLineSpacing { document: fullText.textDocument; spacing: 3 }
        }
    }

    Text {
        id: emptyLine
        objectName: "transcriptEmpty"
        visible: root.mode === "empty"
        width: root.width
        padding: 12
        text: qsTr("No transcript available.")
        textFormat: Text.PlainText
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }
}
