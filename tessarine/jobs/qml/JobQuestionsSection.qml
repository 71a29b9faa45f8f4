import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The interview questions' body: the questions by interviewer, each row opening to the passage
// of the description it comes from and the fit items it tests, each with Practice. A chosen fit
// item filters the rows under a bar that names it. Every row of the job is made once and only
// hidden by the filter, so choosing an item rebuilds nothing.
ColumnLayout {
    id: root
    required property JobDetailModel page
    // Each question row as it is made and as it goes, for the page's scroll.
    signal rowMade(string questionId, Item row)
    signal rowGone(string questionId, Item row)

    spacing: 0

    component SectionText: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        padding: 20
        wrapMode: Text.Wrap
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }

    RowLayout {
        objectName: "fitFilterBar"
        visible: root.page.selectedFitId.length > 0
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        Text {
            objectName: "fitFilterLabel"
            Layout.fillWidth: true
            text: qsTr("Filtered by ") + root.page.fitLabel
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        Controls.AbstractButton {
            objectName: "clearFitFilter"
            onClicked: root.page.clearFitFilter()
            contentItem: Text {
                text: qsTr("Show all")
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.forest
            }
        }
    }
    RowDivider { visible: root.page.selectedFitId.length > 0; Layout.fillWidth: true }
    SectionText {
        objectName: "noQuestions"
        visible: !root.page.hasQuestions
        text: qsTr("Questions will appear after analysis.")
    }
    SectionText {
        objectName: "noFilteredQuestions"
        visible: root.page.hasQuestions && root.page.shownQuestionCount === 0
        text: qsTr("No questions match the selected fit item.")
    }

    Repeater {
        model: root.page.questionRowsModel
        delegate: Loader {
            id: entry
            required property var modelData
            Layout.fillWidth: true
            visible: modelData.shown
            sourceComponent: modelData.kind === "group" ? groupHeader : questionRow
        }
    }

    Component {
        id: groupHeader
        Column {
            objectName: "questionGroup"
            readonly property var group: parent ? parent.modelData : ({})
            RowDivider { visible: group.dividerAbove === true }
            Rectangle {
                width: parent.width
                implicitHeight: groupRow.implicitHeight + 24
                color: Color.paperSunken
                RowLayout {
                    id: groupRow
                    x: 20
                    y: 12
                    width: parent.width - 40
                    spacing: 12
                    ColumnLayout {
                        Layout.alignment: Qt.AlignBottom
                        spacing: 3
                        PageEyebrow { label: qsTr("Interviewer") }
                        Text {
                            objectName: "questionGroupTitle"
                            text: group.title || ""
                            textFormat: Text.PlainText
                            font: BrandFont.sans(17, Font.DemiBold)
                            color: Color.ink
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "questionGroupCount"
                        Layout.alignment: Qt.AlignBottom
                        bottomPadding: 2
                        text: group.countText || ""
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                }
            }
        }
    }

    Component {
        id: questionRow
        Column {
            id: question
            readonly property var row: parent ? parent.modelData : ({})
            readonly property string questionId: row.questionId || ""
            readonly property bool creating: root.page.generatingPracticeFor === questionId
            objectName: "question_" + questionId
            Component.onCompleted: root.rowMade(questionId, question)
            Component.onDestruction: root.rowGone(questionId, question)

            RowDivider {}
            ColumnLayout {
                x: 20
                width: parent.width - 40
                spacing: 12
                Item { Layout.preferredHeight: 15 - 12 }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 18
                    ColumnLayout {
                        objectName: "questionSummary"
                        Layout.fillWidth: true
                        spacing: 6
                        RowLayout {
                            spacing: 7
                            Rectangle {
                                objectName: "likelihoodDot"
                                width: 7
                                height: 7
                                radius: 3.5
                                color: question.row.likelihoodTone === "high" ? Color.success
                                    : question.row.likelihoodTone === "low" ? Color.inkFaint : Color.link
                            }
                            PageEyebrow { objectName: "questionLikelihood"; label: question.row.likelihood || "" }
                            Rectangle { width: 3; height: 3; radius: 1.5; color: Color.inkFaint; opacity: 0.65 }
                            Text {
                                objectName: "questionTheme"
                                Layout.fillWidth: true
                                text: question.row.theme || ""
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font: BrandFont.sans(13, Font.DemiBold)
                                color: Color.inkMuted
                            }
                        }
                        Text {
                            objectName: "questionText"
                            Layout.fillWidth: true
                            text: question.row.text || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: Math.ceil(textMetrics.height) + 2
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.ink
                            FontMetrics { id: textMetrics; font: BrandFont.sans(15, Font.DemiBold) }
                        }
                        TapHandler { onTapped: root.page.toggleQuestionExpansion(question.questionId) }
                    }
                    OutlinePillButton {
                        id: practice
                        objectName: "practiceQuestion"
                        pillStyle: PillStyles.outlineCompact
                        enabled: root.page.generatingPracticeFor.length === 0
                        text: question.creating ? qsTr("Creating") : qsTr("Practice")
                        implicitWidth: Math.max(72, practiceLabel.implicitWidth) + leftPadding + rightPadding
                        onClicked: root.page.startPractice(question.questionId)
                        contentItem: Item {
                            implicitHeight: practiceLabel.implicitHeight
                            Row {
                                id: practiceLabel
                                anchors.centerIn: parent
                                spacing: 5
                                Spinner {
                                    visible: question.creating
                                    running: visible
                                    width: 12
                                    height: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Icon {
                                    visible: !question.creating
                                    symbol: "dumbbell"
                                    size: 11
                                    font.weight: Font.DemiBold
                                    color: practiceText.color
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    id: practiceText
                                    text: practice.text
                                    font: BrandFont.sans(practice.pillStyle.fontSize, practice.pillStyle.weight)
                                    color: PillStyles.outlineForeground(practice.pillStyle, practice.down)
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                        }
                    }
                }
                // Opens and closes in 0.15 s, easing in and out.
                Rectangle {
                    objectName: "questionDetail"
                    property real openness: question.row.expanded === true ? 1 : 0
                    Behavior on openness { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    visible: openness > 0
                    clip: openness < 1
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight * openness
                    implicitHeight: detail.implicitHeight + 28
                    radius: 10
                    color: Color.paperSunken
                    border.color: Color.hairline
                    border.width: 1
                    ColumnLayout {
                        id: detail
                        x: 14
                        y: 14
                        width: parent.width - 28
                        spacing: 10
                        ColumnLayout {
                            visible: (question.row.jdAnchor || "").length > 0
                            Layout.fillWidth: true
                            spacing: 4
                            PageEyebrow { label: qsTr("JD anchor") }
                            Text {
                                objectName: "questionAnchor"
                                Layout.fillWidth: true
                                text: question.row.jdAnchor || ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(14)
                                color: Color.inkMuted
                            }
                        }
                        Repeater {
                            model: [{ label: qsTr("Strengths"), color: Color.positive, names: question.row.testsStrengths || "" },
                                    { label: qsTr("Watch-outs"), color: Color.amber, names: question.row.testsWatchouts || "" }]
                            delegate: RowLayout {
                                required property var modelData
                                objectName: "questionTests"
                                visible: modelData.names.length > 0
                                Layout.fillWidth: true
                                spacing: 8
                                PageEyebrow {
                                    Layout.preferredWidth: 86
                                    Layout.alignment: Qt.AlignBaseline
                                    label: parent.modelData.label
                                    color: parent.modelData.color
                                }
                                Text {
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignBaseline
                                    text: parent.modelData.names
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: BrandFont.sans(14)
                                    color: Color.inkMuted
                                }
                            }
                        }
                    }
                }
                Item { Layout.preferredHeight: 15 - 12 }
            }
        }
    }
}
