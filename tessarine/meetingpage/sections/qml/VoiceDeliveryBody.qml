import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The body of the "Voice Delivery" card: unavailable, running, the results, failed, or the
// invitation to run it. `results` is {score, assessment, momentsSummary, scopeLine,
// moments: [{id, title, startTime, timeLabel, excerpt, observation, suggestion, verdict
// ({word, foreground, background} or null)}]}.
Item {
    id: root
    // "unavailable", "running", "results", "failed" or "invitation".
    required property string body
    property var results: null
    property var audioPlayer: null

    implicitHeight: body === "results" ? resultsColumn.implicitHeight : message.implicitHeight

    Row {
        id: message
        visible: root.body !== "results"
        width: root.width
        spacing: 8
        Controls.BusyIndicator {
            visible: root.body === "running"
            running: visible
            implicitWidth: 16
            implicitHeight: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "voiceMessage"
            width: parent.width - (root.body === "running" ? 24 : 0)
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            text: root.body === "unavailable"
                  ? qsTr("Voice delivery analysis isn't available for this meeting. It needs the isolated microphone recording, which is only kept for meetings recorded after this feature shipped.")
                  : root.body === "running" ? qsTr("Listening to your contributions…")
                  : root.body === "failed" ? qsTr("Voice analysis failed. Tap Re-analyze to try again.")
                  : qsTr("Analyze how you sounded — pace, tone, filler, energy, and confidence — on the moments that mattered most.")
            color: root.body === "running" ? Color.inkMuted : root.body === "failed" ? Color.warning : Color.inkSubtle
        }
    }

    Column {
        id: resultsColumn
        visible: root.body === "results" && root.results !== null
        width: root.width
        spacing: 18

        Row {
            spacing: 6
            Icon { symbol: "scope"; size: 13; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "voiceScope"
                width: resultsColumn.width - 20
                wrapMode: Text.Wrap
                text: root.results ? root.results.scopeLine : ""
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        Column {
            width: parent.width
            spacing: 6
            Row {
                spacing: 8
                TabularText {
                    id: scoreText
                    objectName: "voiceScore"
                    text: root.results ? String(root.results.score) : ""
                    font: BrandFont.serif(32)
                    color: Color.ink
                }
                Text {
                    anchors.baseline: scoreText.baseline
                    text: qsTr("/ 100 in these moments")
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
            Text {
                visible: text.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                lineHeight: 1.2
                text: root.results ? root.results.assessment : ""
                font: BrandFont.sans(15)
                color: Color.inkSoft
            }
        }
        Column {
            objectName: "voiceMoments"
            visible: root.results !== null && root.results.moments.length > 0
            width: parent.width
            spacing: 10
            PageEyebrow { label: qsTr("Moments we focused on") }
            Text {
                visible: text.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                lineHeight: 1.2
                text: root.results ? root.results.momentsSummary : ""
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            Repeater {
                model: root.results ? root.results.moments : []
                Rectangle {
                    id: momentCard
                    objectName: "voiceMomentCard"
                    required property var modelData
                    width: resultsColumn.width
                    implicitHeight: momentColumn.implicitHeight + 28
                    radius: 12
                    color: Color.paperSunken
                    border.color: Color.hairline
                    border.width: 1
                    Column {
                        id: momentColumn
                        x: 14
                        y: 14
                        width: parent.width - 28
                        spacing: 7
                        Item {
                            width: parent.width
                            implicitHeight: Math.max(play.implicitHeight, momentTitle.implicitHeight, pill.height)
                            MomentPlayButton {
                                id: play
                                objectName: "voiceMomentPlay"
                                audioPlayer: root.audioPlayer
                                time: momentCard.modelData.startTime
                                timeLabel: momentCard.modelData.timeLabel
                            }
                            Text {
                                id: momentTitle
                                x: play.width + 10
                                width: parent.width - x - (pill.visible ? pill.width + 8 : 0)
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                                text: momentCard.modelData.title
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            TagPill {
                                id: pill
                                objectName: "voiceVerdict"
                                anchors.right: parent.right
                                visible: momentCard.modelData.verdict !== null
                                text: visible ? momentCard.modelData.verdict.word : ""
                                foreground: visible ? momentCard.modelData.verdict.foreground : "transparent"
                                background: visible ? momentCard.modelData.verdict.background : "transparent"
                            }
                        }
                        Text {
                            visible: momentCard.modelData.excerpt.length > 0
                            width: parent.width
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: "\u201C" + momentCard.modelData.excerpt + "\u201D"
                            font: BrandFont.serifItalic(15)
                            color: Color.inkMuted
                        }
                        Text {
                            visible: text.length > 0
                            width: parent.width
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            lineHeight: 1.2
                            text: momentCard.modelData.observation
                            font: BrandFont.sans(14)
                            color: Color.inkSoft
                        }
                        Rectangle {
                            visible: momentCard.modelData.suggestion.length > 0
                            width: parent.width
                            implicitHeight: suggestionRow.implicitHeight + 24
                            radius: 10
                            color: Color.amberTint
                            Row {
                                id: suggestionRow
                                x: 12
                                y: 12
                                width: parent.width - 24
                                spacing: 8
                                Icon { width: 16; topPadding: 1; symbol: "lightbulb"; size: 13; color: Color.amber }
                                Text {
                                    width: parent.width - 24
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                    text: momentCard.modelData.suggestion
                                    font: BrandFont.sans(14, Font.Medium)
                                    color: Color.ink
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
