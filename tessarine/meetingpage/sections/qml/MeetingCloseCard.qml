import QtQuick
import QtQuick.Layouts
import Tessarine

// The meeting-close block: whether the meeting closed with a summary, action items and next
// steps; the closing moment, quoted; the action items found; and the suggestion, never cut.
// Play buttons and times only with a loaded recording. `analysis` is InsightCards::meetingClose.
Column {
    id: root
    required property var analysis
    required property var audioPlayer
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0
    readonly property var closeMoment: analysis.closeMoment

    spacing: 12

    Row {
        spacing: 16
        Repeater {
            model: root.analysis.flags
            Row {
                objectName: "closeFlag"
                required property var modelData
                spacing: 4
                Icon {
                    objectName: "closeFlagSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: modelData.done ? "checkmark.circle.fill" : "circle"
                    size: 12
                    color: modelData.done ? Color.success : Color.inkFaint
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: modelData.done ? Color.inkSoft : Color.inkSubtle
                }
            }
        }
    }
    Rectangle {
        objectName: "closeMomentBox"
        visible: !!root.closeMoment
        width: root.width
        height: boxRow.implicitHeight + 24
        radius: 10
        color: Color.paperRaised
        border.width: 1
        border.color: Color.hairline
        RowLayout {
            id: boxRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            MomentPlayButton {
                objectName: "closePlay"
                visible: root.canPlay
                audioPlayer: root.audioPlayer
                time: root.closeMoment ? root.closeMoment.timestamp : 0
                iconSize: 20
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                PageEyebrow { label: qsTr("Close Moment") }
                Text {
                    objectName: "closeQuote"
                    width: parent.width
                    text: root.closeMoment ? root.closeMoment.quote : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: BrandFont.serifItalic(15)
                    color: Color.inkSoft
                }
            }
            Text {
                objectName: "closeTime"
                visible: root.canPlay
                text: root.closeMoment ? root.closeMoment.timeLabel : ""
                textFormat: Text.PlainText
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
    }
    Column {
        objectName: "actionItems"
        visible: root.analysis.actionItems.length > 0
        width: root.width
        spacing: 6
        PageEyebrow { label: qsTr("Action Items Identified") }
        Repeater {
            model: root.analysis.actionItems
            Row {
                id: item
                objectName: "actionItem"
                required property var modelData
                width: root.width
                spacing: 8
                MomentPlayButton {
                    id: itemPlay
                    objectName: "actionItemPlay"
                    visible: root.canPlay
                    anchors.verticalCenter: parent.verticalCenter
                    audioPlayer: root.audioPlayer
                    time: item.modelData.timestamp
                    iconSize: 15
                    playSymbol: "play.circle"
                    pauseSymbol: "pause.circle"
                    idleColor: Color.inkSubtle
                }
                Text {
                    id: itemTime
                    visible: root.canPlay
                    width: 36
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: item.modelData.timeLabel
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12)
                    color: Color.inkSubtle
                }
                TextEdit {
                    objectName: "actionItemText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: item.width - (root.canPlay ? itemPlay.width + itemTime.width + 16 : 0)
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    text: item.modelData.text
                    font: BrandFont.sans(14)
                    color: Color.inkMuted
                    selectionColor: Color.forestTint
                }
            }
        }
    }
    Text {
        objectName: "closeSuggestion"
        width: root.width
        text: root.analysis.suggestion
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeight: 19 / 17
        font: BrandFont.sans(14)
        color: Color.inkMuted
    }
}
