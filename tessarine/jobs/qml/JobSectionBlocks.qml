import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The job page's blocks, in the order the job gives them, each with a header that collapses it:
// role brief, interview questions (grouped by interviewer, filtered by the fit map), practice,
// fit map, notes, sources, job description and linked meetings.
ColumnLayout {
    id: root
    required property JobDetailModel page
    // Asks the page to bring the row of that question to the top.
    signal scrollToQuestion(string questionId)
    // The question rows by question id, kept by the rows themselves: the page's scroll finds
    // its row without walking the whole page. A row made again (a block closed and opened)
    // replaces the one it follows before that one is gone; a duplicated id keeps its last row.
    property var questionRows: ({})
    function questionRow(questionId) {
        const row = questionRows[questionId]
        return row && row.visible ? row : null
    }

    spacing: 12

    component BlockText: Text {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: BrandFont.sans(14)
        color: Color.inkSoft
    }

    Repeater {
        model: root.page.blocks
        delegate: Card {
            id: block
            required property var modelData
            objectName: "block_" + modelData.id
            Layout.fillWidth: true
            padding: 18
            ColumnLayout {
                width: parent.width
                spacing: 12
                Controls.AbstractButton {
                    objectName: "blockHeader_" + block.modelData.id
                    Layout.fillWidth: true
                    // Whether the block was open when this header was drawn.
                    readonly property bool wasExpanded: block.modelData.expanded
                    onClicked: root.page.toggleBlockExpansion(block.modelData.id, wasExpanded)
                    contentItem: RowLayout {
                        spacing: 8
                        Text { textFormat: Text.PlainText; text: block.modelData.label; font: BrandFont.sans(16, Font.DemiBold); color: Color.ink }
                        Item { Layout.fillWidth: true }
                        Icon { symbol: block.modelData.expanded ? "chevron.up" : "chevron.down"; size: 12; color: Color.inkSubtle }
                    }
                }
                Loader {
                    objectName: "blockContent_" + block.modelData.id
                    Layout.fillWidth: true
                    active: block.modelData.expanded
                    visible: active
                    sourceComponent: {
                        switch (block.modelData.id) {
                        case "roleBrief": return briefContent
                        case "interviewQuestions": return questionsContent
                        case "roleplay": return practiceContent
                        case "fitMap": return fitContent
                        case "notes": return notesContent
                        case "sources": return sourcesContent
                        case "jobDescription": return descriptionContent
                        case "meetings": return meetingsContent
                        }
                        return null
                    }
                }
            }
        }
    }

    Component {
        id: briefContent
        MarkdownText { objectName: "briefText"; markdown: root.page.briefMarkdown }
    }
    Component {
        id: descriptionContent
        BlockText { objectName: "jobDescriptionText"; text: root.page.jdText }
    }
    Component {
        id: questionsContent
        ColumnLayout {
            spacing: 14
            RowLayout {
                objectName: "fitFilterBar"
                visible: root.page.selectedFitId.length > 0
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "fitFilterLabel"
                    Layout.fillWidth: true
                    text: qsTr("Filtered by ") + root.page.fitLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: BrandFont.sans(13, Font.DemiBold)
                    color: Color.forest
                }
                OutlinePillButton {
                    objectName: "clearFitFilter"
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Clear")
                    onClicked: root.page.clearFitFilter()
                }
            }
            Text {
                objectName: "noFilteredQuestions"
                visible: root.page.questionGroups.length === 0
                text: qsTr("No questions test this item.")
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: root.page.questionRowsModel
                    delegate: ColumnLayout {
                        id: question
                        required property var modelData
                        required property int index
                        readonly property bool isGroup: modelData.kind === "group"
                        objectName: isGroup ? "questionGroup" : "question_" + modelData.questionId
                        visible: modelData.shown
                        Layout.fillWidth: true
                        Layout.topMargin: isGroup && index > 0 ? 8 : 0
                        spacing: 4
                        readonly property string questionId: isGroup ? "" : modelData.questionId
                        Component.onCompleted: if (!isGroup) root.questionRows[questionId] = question
                        Component.onDestruction: if (!isGroup && root.questionRows[questionId] === question) delete root.questionRows[questionId]
                        Text {
                            objectName: question.isGroup ? "questionGroupTitle" : ""
                            visible: question.isGroup
                            text: question.isGroup ? question.modelData.title : ""
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13, Font.DemiBold)
                            color: Color.inkMuted
                        }
                        RowLayout {
                            visible: !question.isGroup
                            Layout.fillWidth: true
                            spacing: 8
                            BlockText {
                                objectName: question.isGroup ? "" : "questionText"
                                text: question.isGroup ? "" : question.modelData.text
                                font: BrandFont.sans(14, Font.Medium)
                                TapHandler { onTapped: root.page.toggleQuestionExpansion(question.modelData.questionId) }
                            }
                            TagPill { text: question.isGroup ? "" : question.modelData.likelihood; foreground: Color.inkSubtle; background: Color.sand }
                            OutlinePillButton {
                                objectName: question.isGroup ? "" : "practiceQuestion"
                                pillStyle: PillStyles.outlineCompact
                                enabled: root.page.generatingPracticeFor.length === 0
                                text: root.page.generatingPracticeFor === question.modelData.questionId ? qsTr("Preparing…") : qsTr("Practice")
                                onClicked: root.page.startPractice(question.modelData.questionId)
                            }
                        }
                        Text {
                            visible: !question.isGroup && question.modelData.expanded
                            text: qsTr("Theme: ") + (question.modelData.theme || "")
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                    }
                }
            }
        }
    }
    Component {
        id: fitContent
        RowLayout {
            spacing: 16
            Repeater {
                model: [{ title: qsTr("Strengths"), items: root.page.strengthsModel, tint: Color.success },
                        { title: qsTr("Watch-outs"), items: root.page.watchoutsModel, tint: Color.warning }]
                delegate: ColumnLayout {
                    id: column
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 1
                    spacing: 6
                    Text { textFormat: Text.PlainText; text: column.modelData.title; font: BrandFont.sans(13, Font.DemiBold); color: column.modelData.tint }
                    Repeater {
                        model: column.modelData.items
                        delegate: Rectangle {
                            id: fit
                            required property var modelData
                            objectName: "fitItem_" + modelData.id
                            Layout.fillWidth: true
                            implicitHeight: fitText.implicitHeight + 16
                            radius: 8
                            color: modelData.selected ? Color.forestTint : Color.paperSunken
                            border.color: modelData.selected ? Color.forest : "transparent"
                            ColumnLayout {
                                id: fitText
                                x: 10
                                y: 8
                                width: parent.width - 20
                                spacing: 2
                                Text { Layout.fillWidth: true; text: fit.modelData.label; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: BrandFont.sans(14, Font.DemiBold); color: Color.ink }
                                Text { Layout.fillWidth: true; text: fit.modelData.reasoning; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: BrandFont.sans(13); color: Color.inkSubtle }
                            }
                            TapHandler {
                                onTapped: {
                                    const first = root.page.selectFitItem(fit.modelData.id)
                                    if (first.length > 0) root.scrollToQuestion(first)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    Component {
        id: notesContent
        ColumnLayout {
            spacing: 8
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.max(96, notes.implicitHeight + 16)
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                Controls.TextArea {
                    id: notes
                    objectName: "notesEditor"
                    anchors.fill: parent
                    anchors.margins: 4
                    wrapMode: TextEdit.Wrap
                    placeholderText: qsTr("Your prep notes for this role")
                    font: BrandFont.sans(14)
                    color: Color.inkSoft
                    background: null
                    text: root.page.draftNotes
                    onTextChanged: if (text !== root.page.draftNotes) root.page.draftNotes = text
                }
            }
            OutlinePillButton {
                objectName: "saveNotes"
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Save notes")
                onClicked: root.page.saveNotes()
            }
        }
    }
    Component {
        id: sourcesContent
        ColumnLayout {
            spacing: 6
            Repeater {
                model: root.page.sources
                delegate: Text {
                    required property var modelData
                    required property int index
                    objectName: "source_" + index
                    Layout.fillWidth: true
                    text: modelData.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: BrandFont.sans(13, modelData.openable ? Font.Medium : Font.Normal)
                    color: modelData.openable ? Color.link : Color.inkSubtle
                    TapHandler { enabled: parent.modelData.openable; onTapped: root.page.openSource(parent.modelData.url) }
                }
            }
        }
    }
    Component {
        id: meetingsContent
        ColumnLayout {
            spacing: 6
            Repeater {
                model: root.page.meetings
                delegate: RowLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    BlockText { text: parent.modelData.title; TapHandler { onTapped: root.page.openMeeting(parent.parent.modelData.id) } }
                    Text { textFormat: Text.PlainText; text: parent.modelData.date; font: BrandFont.sans(12); color: Color.inkSubtle }
                }
            }
        }
    }
    Component {
        id: practiceContent
        ColumnLayout {
            spacing: 6
            Repeater {
                model: root.page.scenarios
                delegate: BlockText {
                    required property var modelData
                    text: modelData.title
                    color: Color.forest
                    TapHandler { onTapped: root.page.openScenario(parent.modelData.id) }
                }
            }
        }
    }
}
