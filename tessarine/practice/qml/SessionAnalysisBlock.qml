import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// "Performance Analysis": the action that asks for an analysis and the card its status picks;
// a ready analysis shows its scores, moments that play, points and recommendations.
ColumnLayout {
    id: root
    objectName: "sessionAnalysis"
    required property RoleplaySessionModel model
    required property AudioPlayerViewModel audioPlayer
    property bool isRecommendationsExpanded: true
    signal recommendationsToggled()
    readonly property var ready: model.analysis
    // What a first screen shows comes with the first frame; the moments past the first few and
    // the cards below them a moment later, so a long analysis opens as fast as a short one.
    readonly property int firstMoments: 8
    property bool restShown: false
    Timer { interval: 16; running: !root.restShown; onTriggered: root.restShown = true }

    spacing: 14

    component ScoreHeader: RowLayout {
        property string symbol
        property string title
        property var score
        Layout.fillWidth: true
        spacing: 10
        Icon { symbol: parent.symbol; size: 15; font.weight: Font.Medium; color: Color.forest }
        Text { textFormat: Text.PlainText; Layout.fillWidth: true; text: parent.title; font: BrandFont.sans(17, Font.DemiBold); color: Color.ink }
        ScoreRing {
            implicitWidth: 38; implicitHeight: 38
            score: parent.score ? parent.score.score : 0
            fraction: parent.score ? parent.score.fraction : 0
            color: parent.score ? parent.score.color : Color.success
        }
    }
    component SummaryText: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(summaryMetrics.height) + 3
        font: BrandFont.sans(15)
        color: Color.inkSoft
    }
    // Extra space between lines on top of each font's own line height.
    FontMetrics { id: summaryMetrics; font: BrandFont.sans(15) }
    FontMetrics { id: assessmentMetrics; font: BrandFont.sans(17, Font.DemiBold) }
    FontMetrics { id: bodyMetrics; font: BrandFont.sans(14) }
    component PointsList: ColumnLayout {
        property string label
        property color labelColor
        property string symbol
        property color symbolColor
        property var points: []
        Layout.fillWidth: true
        Layout.topMargin: 4
        spacing: 6
        PageEyebrow { label: parent.label; color: parent.labelColor }
        Repeater {
            model: parent.points
            RowLayout {
                required property string modelData
                Layout.fillWidth: true
                spacing: 8
                Icon { Layout.alignment: Qt.AlignTop; Layout.topMargin: 3; symbol: parent.parent.symbol; size: 12; color: parent.parent.symbolColor }
                Text {
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(14)
                    color: Color.inkSoft
                }
            }
        }
    }
    component MessageCard: Card {
        default property alias lines: messageColumn.data
        property alias columnSpacing: messageColumn.spacing
        Layout.fillWidth: true
        topPadding: 40
        bottomPadding: 40
        Column {
            id: messageColumn
            width: parent.width
            spacing: 8
        }
    }

    // One confidence moment: its mark, its text and the time that plays it.
    component MomentRow: Item {
        id: moment
        required property var modelData
        implicitHeight: Math.max(momentMark.implicitHeight + 2, momentColumn.height)
        Icon {
            id: momentMark
            y: 2
            symbol: moment.modelData.strong ? "arrow.up.circle.fill" : "arrow.down.circle.fill"
            size: 13
            color: moment.modelData.strong ? Color.success : Color.warning
        }
        Column {
            id: momentColumn
            x: momentMark.implicitWidth + 10
            width: moment.width - x
            spacing: 3
            Text {
                width: parent.width
                text: moment.modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14)
                color: Color.inkSoft
            }
            Controls.AbstractButton {
                objectName: "momentPlay_" + moment.modelData.timeLabel
                enabled: moment.modelData.playable
                implicitWidth: playRow.implicitWidth
                implicitHeight: playRow.implicitHeight
                onClicked: root.audioPlayer.playMoment(moment.modelData.timestamp)
                background: null
                contentItem: Row {
                    id: playRow
                    spacing: 4
                    Icon { symbol: "play.fill"; size: 8; color: Color.forest; height: parent.height }
                    Text { textFormat: Text.PlainText; text: moment.modelData.timeLabel; font: BrandFont.sans(12, Font.DemiBold); color: Color.forest }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        SectionTitle { text: qsTr("Performance Analysis") }
        Item { Layout.fillWidth: true }
        Row {
            objectName: "analyzingIndicator"
            visible: root.model.headingAction === "indicator"
            spacing: 6
            Spinner { width: 14; height: 14; running: parent.visible; anchors.verticalCenter: parent.verticalCenter }
            Text { text: qsTr("Analyzing…"); font: BrandFont.sans(13); color: Color.inkSubtle }
        }
        FilledPillButton {
            objectName: "analyzeButton"
            visible: root.model.headingAction === "analyze" || root.model.headingAction === "reanalyze"
            pillStyle: PillStyles.filledCompact
            symbol: "sparkles"
            text: root.model.headingAction === "reanalyze" ? qsTr("Re-analyze") : qsTr("Analyze")
            onClicked: root.model.analyze()
        }
    }

    MessageCard {
        objectName: "noAnalysisCard"
        visible: root.model.stateView === "none"
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("No analysis yet"); font: BrandFont.serif(20); color: Color.ink }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Click \"Analyze\" to get feedback on your practice performance.")
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
    }
    MessageCard {
        objectName: "analyzingCard"
        visible: root.model.stateView === "analyzing"
        columnSpacing: 10
        Spinner { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Analyzing your practice…"); font: BrandFont.sans(15, Font.DemiBold); color: Color.inkSoft }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Evaluating confidence, prompt alignment, and delivery")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }
    MessageCard {
        objectName: "analysisFailedCard"
        visible: root.model.stateView === "failed"
        Icon { anchors.horizontalCenter: parent.horizontalCenter; symbol: "exclamationmark.triangle"; size: 22; color: Color.warning }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Analysis failed"); font: BrandFont.sans(15, Font.DemiBold); color: Color.inkSoft }
        Text {
            objectName: "analysisFailure"
            visible: root.model.failureText.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.model.failureText
            font: BrandFont.sans(13)
            color: Color.critical
        }
        Item { width: 1; height: 6 }
        OutlinePillButton {
            objectName: "analysisTryAgain"
            anchors.horizontalCenter: parent.horizontalCenter
            pillStyle: PillStyles.outlineCompact
            text: qsTr("Try again")
            onClicked: root.model.analyze()
        }
    }

    // The ready view.
    ColumnLayout {
        objectName: "analysisReady"
        visible: root.model.stateView === "ready"
        Layout.fillWidth: true
        spacing: 14

        Card {
            Layout.fillWidth: true
            RowLayout {
                width: parent.width
                spacing: 20
                ScoreRing {
                    objectName: "overallScore"
                    implicitWidth: 72; implicitHeight: 72
                    label: qsTr("Overall")
                    score: root.ready.overall ? root.ready.overall.score : 0
                    fraction: root.ready.overall ? root.ready.overall.fraction : 0
                    color: root.ready.overall ? root.ready.overall.color : Color.success
                }
                Text {
                    Layout.fillWidth: true
                    text: root.ready.overallAssessment || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(assessmentMetrics.height) + 3
                    font: BrandFont.sans(17, Font.DemiBold)
                    color: Color.ink
                }
            }
        }
        Card {
            objectName: "confidenceCard"
            Layout.fillWidth: true
            ColumnLayout {
                width: parent.width
                spacing: 10
                ScoreHeader { symbol: "person.fill.checkmark"; title: qsTr("Confidence"); score: root.ready.confidence }
                SummaryText { text: root.ready.confidenceSummary || "" }
                RowDivider {
                    visible: (root.ready.moments || []).length > 0
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                }
                Repeater {
                    model: (root.ready.moments || []).slice(0, root.firstMoments)
                    MomentRow { Layout.fillWidth: true }
                }
                Repeater {
                    model: root.restShown ? (root.ready.moments || []).slice(root.firstMoments) : []
                    MomentRow { Layout.fillWidth: true }
                }
            }
        }
        // The cards below the confidence card.
        Loader {
            Layout.fillWidth: true
            active: root.restShown
            visible: active
            sourceComponent: ColumnLayout {
                spacing: 14
                Card {
                    objectName: "alignmentCard"
                    Layout.fillWidth: true
                    ColumnLayout {
                        width: parent.width
                        spacing: 10
                        ScoreHeader { symbol: "target"; title: qsTr("Prompt Alignment"); score: root.ready.alignment }
                        SummaryText { text: root.ready.alignmentSummary || "" }
                        PointsList {
                            objectName: "strongPoints"
                            visible: points.length > 0
                            label: qsTr("Strong Points"); labelColor: Color.positive
                            symbol: "checkmark.circle.fill"; symbolColor: Color.success
                            points: root.ready.strongPoints || []
                        }
                        PointsList {
                            objectName: "missedPoints"
                            visible: points.length > 0
                            label: qsTr("Missed Points"); labelColor: Color.amber
                            symbol: "exclamationmark.circle.fill"; symbolColor: Color.warning
                            points: root.ready.missedPoints || []
                        }
                    }
                }
                Card {
                    objectName: "strengthsCard"
                    Layout.fillWidth: true
                    RowLayout {
                        width: parent.width
                        spacing: 20
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 10
                            Row {
                                spacing: 6
                                Icon { symbol: "hand.thumbsup.fill"; size: 11; color: Color.positive; height: parent.height }
                                PageEyebrow { label: qsTr("Strengths"); color: Color.positive }
                            }
                            BulletList { Layout.fillWidth: true; items: root.ready.strengths || []; size: 14; lineHeight: 1.45 }
                        }
                        Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: Color.hairline }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            spacing: 10
                            Row {
                                spacing: 6
                                Icon { symbol: "arrow.up.right"; size: 11; font.weight: Font.DemiBold; color: Color.forest; height: parent.height }
                                PageEyebrow { label: qsTr("Work On"); color: Color.forest }
                            }
                            BulletList { Layout.fillWidth: true; items: root.ready.areasForImprovement || []; size: 14; lineHeight: 1.45 }
                        }
                    }
                }
                SessionCollapsibleCard {
                    objectName: "recommendationsCard"
                    visible: (root.ready.recommendations || []).length > 0
                    Layout.fillWidth: true
                    title: qsTr("Recommendations")
                    isExpanded: root.isRecommendationsExpanded
                    onToggled: root.recommendationsToggled()
                    content: Component {
                        Column {
                            width: parent ? parent.width : 0
                            Repeater {
                                model: root.ready.recommendations || []
                                Column {
                                    required property var modelData
                                    required property int index
                                    width: parent.width
                                    Item {
                                        visible: index > 0
                                        width: parent.width
                                        height: 25
                                        RowDivider { anchors.verticalCenter: parent.verticalCenter }
                                    }
                                    Column {
                                        width: parent.width
                                        spacing: 4
                                        Text {
                                            objectName: "recommendationTitle"
                                            width: parent.width
                                            text: modelData.title
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: BrandFont.sans(15, Font.DemiBold)
                                            color: Color.ink
                                        }
                                        Text {
                                            width: parent.width
                                            text: modelData.body
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            lineHeightMode: Text.FixedHeight
                                            lineHeight: Math.ceil(bodyMetrics.height) + 2
                                            font: BrandFont.sans(14)
                                            color: Color.inkMuted
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
