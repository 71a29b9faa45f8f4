import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The analysis's transcript, closed at first. With real turn times each line plays the recording
// from its start and is tinted while heard; without them the transcript is plain, selectable
// text. Only the lines in view are built.
Item {
    id: root
    // {subtitle, timed, rows, plain, empty, copyText} from the page's builders.
    property var card: ({})
    property MeetingPagePlayback playback
    property AudioPlayerViewModel audioPlayer
    property bool isOpen: false
    property bool copied: false
    // Another meeting in the same view: closed, and nothing copied yet.
    function startOver() {
        isOpen = false
        copied = false
        transcriptBody.settle()
    }
    // The playback's own rule (a player with a recording loaded), as a binding: the method of
    // that name is not one, and as a value it is always true.
    readonly property bool canPlay: !!playback && !!playback.player && playback.player.duration > 0
    implicitHeight: column.implicitHeight + 26

    Rectangle { width: parent.width; height: 1; color: Color.hairline }
    ColumnLayout {
        id: column
        y: 26
        width: parent.width
        spacing: 0
        CollapsibleCardHead {
            objectName: "transcriptHead"
            Layout.fillWidth: true
            icon: "doc.text"
            title: qsTr("Transcript")
            subtitle: root.card.subtitle || ""
            isOpen: root.isOpen
            copyLabel: root.copied ? qsTr("Copied") : qsTr("Copy")
            onCopy: { MeetingPageStyle.copyToPasteboard(root.card.copyText || ""); root.copied = true }
            onToggle: root.isOpen = !root.isOpen
        }
        CollapsibleCardBody {
            id: transcriptBody
            objectName: "transcriptBody"
            isOpen: root.isOpen
            Layout.fillWidth: true
            topPadding: 14
            sourceComponent: root.card.timed ? timedList : plainBody
        }
    }

    Component {
        id: timedList
        ColumnLayout {
            spacing: 0
            Row {
                Layout.topMargin: 6
                Layout.leftMargin: 8
                spacing: 4
                Text { text: "\u21B3"; font: BrandFont.sans(11); color: Color.inkFaint }
                Text {
                    objectName: "transcriptHint"
                    text: root.canPlay ? qsTr("Click a line to jump") : qsTr("No audio for this meeting on this computer")
                    textFormat: Text.PlainText
                    font: BrandFont.sans(11)
                    color: Color.inkFaint
                }
            }
            ListView {
                id: lines
                objectName: "transcriptLines"
                Layout.fillWidth: true
                // Its margins are outside the content: without them the last line is cut.
                Layout.preferredHeight: Math.min(300, contentHeight + topMargin + bottomMargin)
                clip: true
                topMargin: 6
                bottomMargin: 6
                boundsBehavior: Flickable.StopAtBounds
                model: root.card.rows || []
                Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AsNeeded }
                delegate: TranscriptCardLine {
                    width: lines.width
                    audioPlayer: root.audioPlayer
                    onPlay: (start) => { if (root.playback) root.playback.playFrom(start) }
                }
            }
        }
    }
    Component {
        id: plainBody
        Item {
            implicitHeight: root.card.empty ? emptyText.implicitHeight + 16 : Math.min(300, plain.implicitHeight + 16)
            Text {
                id: emptyText
                objectName: "transcriptEmpty"
                visible: root.card.empty === true
                x: 8; y: 8
                text: qsTr("No transcript available.")
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Flickable {
                visible: root.card.empty !== true
                anchors.fill: parent
                clip: true
                contentHeight: plain.implicitHeight + 16
                boundsBehavior: Flickable.StopAtBounds
                Controls.ScrollBar.vertical: Controls.ScrollBar {}
                TextEdit {
                    id: plain
                    objectName: "transcriptPlain"
                    x: 8; y: 8
                    width: parent.width - 16
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: root.card.plain || ""
                    font: BrandFont.sans(14)
                    color: Color.inkSoft
                }
                // A long transcript reads with room between its lines, as the timed lines do.
                TextLineSpacing {
                    document: plain.textDocument
                    spacing: MeetingPageStyle.lineSpacing(MeetingPageStyle.Sans, 14, 1.55)
                }
            }
        }
    }
}
