import QtQuick
import Tessarine

// The open content of one dynamic insight block: its summary, the quoted evidence with a way to
// play each moment, and the next step tinted by the block's assessment. `block` is
// {summary, evidence: [{timestamp, timeLabel, quote, takeaway}], nextStep, nextStepBackground,
// nextStepArrow}.
Column {
    id: root
    required property var block
    required property var audioPlayer
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0

    spacing: 12

    TextEdit {
        id: summary
        objectName: "dynamicSummary"
        visible: text.length > 0
        width: root.width
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: root.block.summary
        font: BrandFont.sans(14)
        color: Color.inkSoft
        selectionColor: Color.forestTint
        TextLineSpacing { document: summary.textDocument; spacing: 3 }
    }

    Column {
        objectName: "evidence"
        visible: root.block.evidence.length > 0
        width: root.width
        spacing: 8
        PageEyebrow { label: qsTr("Evidence") }
        Repeater {
            model: root.block.evidence
            Rectangle {
                id: evidenceRow
                objectName: "evidenceRow"
                required property var modelData
                readonly property bool playable: root.canPlay && modelData.timestamp > 0
                width: root.width
                implicitHeight: evidenceContent.implicitHeight + 24
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                border.width: 1
                Row {
                    id: evidenceContent
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    MomentPlayButton {
                        objectName: "evidencePlay"
                        visible: evidenceRow.playable
                        audioPlayer: root.audioPlayer
                        time: evidenceRow.modelData.timestamp
                        iconSize: 20
                        showsTime: false
                    }
                    Column {
                        width: parent.width - (evidenceRow.playable ? 28 : 0)
                        spacing: 4
                        Text {
                            objectName: "evidenceTime"
                            visible: evidenceRow.playable
                            text: evidenceRow.modelData.timeLabel
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                        // Selectable, so an editor; it has no line limit of its own, so a
                        // quote longer than three lines is cut at the third line's foot.
                        Item {
                            objectName: "evidenceQuoteFrame"
                            visible: evidenceRow.modelData.quote.length > 0
                            width: parent.width
                            height: quote.lineCount > 3
                                    ? Math.ceil(quote.contentHeight * 3 / quote.lineCount)
                                    : quote.implicitHeight
                            clip: quote.lineCount > 3
                            TextEdit {
                                id: quote
                                objectName: "evidenceQuote"
                                width: parent.width
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                text: "\u201C" + evidenceRow.modelData.quote + "\u201D"
                                font: BrandFont.serifItalic(15)
                                color: Color.inkSoft
                                selectionColor: Color.forestTint
                            }
                        }
                        TextEdit {
                            id: takeaway
                            objectName: "evidenceTakeaway"
                            visible: text.length > 0
                            width: parent.width
                            readOnly: true
                            selectByMouse: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            text: evidenceRow.modelData.takeaway
                            font: BrandFont.sans(14)
                            color: Color.inkMuted
                            selectionColor: Color.forestTint
                            TextLineSpacing { document: takeaway.textDocument; spacing: 2 }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "nextStep"
        visible: root.block.nextStep.length > 0
        width: root.width
        implicitHeight: nextStepRow.implicitHeight + 24
        radius: 10
        color: root.block.nextStepBackground
        Row {
            id: nextStepRow
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
            Icon {
                objectName: "nextStepArrow"
                width: 16
                topPadding: 2
                symbol: "arrow.up.right"
                size: 12
                font.weight: Font.DemiBold
                color: root.block.nextStepArrow
            }
            TextEdit {
                id: nextStepText
                objectName: "nextStepText"
                width: parent.width - 24
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: root.block.nextStep
                font: BrandFont.sans(14, Font.Medium)
                color: Color.ink
                selectionColor: Color.forestTint
                TextLineSpacing { document: nextStepText.textDocument; spacing: 2 }
            }
        }
    }
}
