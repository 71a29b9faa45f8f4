import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The job page's blocks, in the order the job gives them, each a card whose header collapses it:
// role brief, interview questions (grouped by interviewer, filtered by the fit map), practice,
// fit map, notes, sources, job description and linked meetings. The list bodies run from edge
// to edge; the others are padded 20.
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

    // The sentence of an empty list.
    component EmptyListText: Text {
        width: parent ? parent.width : 0
        padding: 20
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }
    // One line of outside text.
    component RowLine: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    Repeater {
        model: root.page.blocksModel
        delegate: Rectangle {
            id: block
            required property var modelData
            readonly property bool expanded: modelData.expanded
            objectName: "block_" + modelData.id
            Layout.fillWidth: true
            implicitHeight: blockColumn.implicitHeight
            radius: 14
            color: Color.paperRaised

            ColumnLayout {
                id: blockColumn
                width: parent.width
                spacing: 0
                Controls.AbstractButton {
                    id: header
                    objectName: "blockHeader_" + block.modelData.id
                    Layout.fillWidth: true
                    // Whether the block was open when this header was drawn.
                    readonly property bool wasExpanded: block.expanded
                    leftPadding: 20
                    rightPadding: 20
                    topPadding: 14
                    bottomPadding: 14
                    onClicked: root.page.toggleBlockExpansion(block.modelData.id, wasExpanded)
                    contentItem: RowLayout {
                        spacing: 12
                        IconTile {
                            objectName: "blockSymbol"
                            symbol: block.modelData.symbol
                            tileSize: 32
                            symbolSize: 15
                        }
                        Text {
                            objectName: "blockTitle"
                            text: block.modelData.label
                            textFormat: Text.PlainText
                            font: BrandFont.serif(20)
                            color: Color.ink
                        }
                        Item { Layout.fillWidth: true }
                        TagPill {
                            objectName: "blockPill"
                            visible: block.modelData.pill.length > 0
                            text: block.modelData.pill
                            foreground: block.modelData.pillTone === "positive" ? Color.positive
                                : block.modelData.pillTone === "muted" ? Color.inkMuted : Color.forest
                            background: block.modelData.pillTone === "positive" ? Color.positiveTint
                                : block.modelData.pillTone === "muted" ? Color.sand : Color.forestTint
                        }
                        // A fixed frame: the title stays where it is when the chevron turns.
                        Text {
                            textFormat: Text.PlainText
                            objectName: "blockChevron"
                            Layout.preferredWidth: 14
                            horizontalAlignment: Text.AlignHCenter
                            text: block.expanded ? "\u25BE" : "\u203A"
                            font: BrandFont.sans(15)
                            color: Color.inkSubtle
                        }
                    }
                }
                RowDivider { visible: body.visible; Layout.fillWidth: true }
                // Opens and closes over a short ease (0.18 s, as the other collapsible cards);
                // the body stays built until it has closed.
                Item {
                    id: body
                    readonly property real inset: block.modelData.padded ? 20 : 0
                    property real openness: block.expanded ? 1 : 0
                    Behavior on openness { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                    visible: openness > 0
                    clip: openness < 1
                    Layout.fillWidth: true
                    Layout.preferredHeight: (content.implicitHeight + 2 * inset) * openness
                    Loader {
                        id: content
                        objectName: "blockContent_" + block.modelData.id
                        x: body.inset
                        y: body.inset
                        width: body.width - 2 * body.inset
                        active: block.expanded || body.visible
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
            // The outline above the rows, so a hovered row never covers it.
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: "transparent"
                border.color: Color.hairline
                border.width: 1
                z: 1
            }
        }
    }

    // The brief's "Role Brief" section drawn from its Markdown, in the page's own look: the
    // text comes from the analysis (outside), so only through the safe renderer.
    readonly property var briefTheme: Object.assign({
        bodyFamily: "Source Sans 3", bodySize: 15, bodyColor: Color.inkSoft, lineSpacing: 2,
        strongWeight: 600, strongColor: Color.ink,
        h1Family: "Playfair Display", h1Size: 22, h1Weight: 400, h1Color: Color.ink, h1Top: 0, h1Bottom: 10
    }, Markdown.headingStyle(2, 17), { h2Top: 18, h2Bottom: 8 },
       Markdown.headingStyle(3, 15), { h3Top: 12, h3Bottom: 4 }, { paragraphBottom: 11 })

    Component {
        id: briefContent
        Item {
            implicitHeight: root.page.hasBrief ? brief.implicitHeight : noBrief.implicitHeight
            MarkdownText {
                id: brief
                objectName: "briefText"
                visible: root.page.hasBrief
                width: Math.min(parent.width, 820)
                markdown: root.page.briefMarkdown
                theme: root.briefTheme
            }
            ColumnLayout {
                id: noBrief
                objectName: "noBrief"
                visible: !root.page.hasBrief
                width: parent.width
                spacing: 6
                Text {
                    text: qsTr("No brief yet")
                    font: BrandFont.sans(17, Font.DemiBold)
                    color: Color.ink
                }
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("The brief will appear here when analysis finishes. You can also tap Edit and start writing manually.")
                    font: BrandFont.sans(14)
                    color: Color.inkSubtle
                }
            }
        }
    }
    Component {
        id: descriptionContent
        Rectangle {
            implicitHeight: description.implicitHeight
            radius: 10
            color: Color.paperSunken
            border.color: Color.hairline
            border.width: 1
            // Selectable, never cut: the description as the user pasted it.
            TextEdit {
                id: description
                objectName: "jobDescriptionText"
                width: parent.width
                padding: 16
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                text: root.page.jdText
                font: BrandFont.sans(14)
                color: Color.inkMuted
                TextLineSpacing {
                    document: description.textDocument
                    spacing: 2
                }
            }
        }
    }
    Component {
        id: questionsContent
        JobQuestionsSection {
            page: root.page
            onRowMade: function (questionId, row) { root.questionRows[questionId] = row }
            onRowGone: function (questionId, row) {
                if (root.questionRows[questionId] === row) delete root.questionRows[questionId]
            }
        }
    }
    Component {
        id: fitContent
        JobFitMapSection {
            page: root.page
            onScrollToQuestion: function (questionId) { root.scrollToQuestion(questionId) }
        }
    }
    Component {
        id: notesContent
        ColumnLayout {
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                FilledPillButton {
                    objectName: "saveNotes"
                    pillStyle: PillStyles.filledCompact
                    symbol: "square.and.arrow.down"
                    text: qsTr("Save")
                    enabled: root.page.draftNotes !== root.page.storedNotes
                    onClicked: root.page.saveNotes()
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: Math.min(220, Math.max(120, notes.implicitHeight))
                radius: 10
                color: Color.paperSunken
                border.color: Color.hairline
                border.width: 1
                // Notes that fit leave the wheel to the page around them; only longer notes
                // scroll inside the editor.
                Flickable {
                    anchors.fill: parent
                    interactive: notes.implicitHeight > height
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Controls.ScrollBar.vertical: Controls.ScrollBar {}
                    Controls.TextArea.flickable: Controls.TextArea {
                        id: notes
                        objectName: "notesEditor"
                        padding: 10
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font: BrandFont.sans(15)
                        color: Color.inkSoft
                        background: null
                        text: root.page.draftNotes
                        onTextChanged: if (text !== root.page.draftNotes) root.page.draftNotes = text
                    }
                }
                // Over the editor and blind to the pointer: a click reaches the editor.
                Text {
                    objectName: "notesPlaceholder"
                    visible: root.page.draftNotes.length === 0
                    x: 16
                    y: 18
                    width: parent.width - 32
                    wrapMode: Text.Wrap
                    text: qsTr("Add your own prep notes, recruiter intel, or reminders...")
                    font: BrandFont.sans(15)
                    color: Color.inkFaint
                }
            }
        }
    }
    Component {
        id: sourcesContent
        Column {
            EmptyListText {
                objectName: "sourcesEmpty"
                visible: sourceRows.count === 0
                text: root.page.sourcesEmptyText
            }
            Repeater {
                id: sourceRows
                model: root.page.sourcesModel
                delegate: HoverRow {
                    id: source
                    required property var modelData
                    required property int index
                    objectName: "source_" + index
                    width: parent.width
                    divider: index > 0
                    enabled: modelData.openable
                    bottomCornerRadius: index === sourceRows.count - 1 ? 13 : 0
                    text: modelData.title
                    onClicked: root.page.openSource(modelData.url)
                    RowLayout {
                        width: source.availableWidth
                        spacing: 12
                        Icon {
                            objectName: "sourceSymbol"
                            symbol: "link"
                            size: 13
                            color: source.modelData.openable ? Color.forest : Color.inkSubtle
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLine {
                                objectName: "sourceTitle"
                                text: source.modelData.title
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            RowLine {
                                objectName: "sourcePurposes"
                                visible: source.modelData.purposes.length > 0
                                text: source.modelData.purposes
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                    }
                }
            }
        }
    }
    Component {
        id: meetingsContent
        Column {
            EmptyListText {
                visible: meetingRows.count === 0
                text: qsTr("No meetings linked to this job yet.")
            }
            Repeater {
                id: meetingRows
                model: root.page.meetingsModel
                delegate: HoverRow {
                    id: meeting
                    required property var modelData
                    required property int index
                    objectName: "meeting_" + index
                    width: parent.width
                    divider: index > 0
                    bottomCornerRadius: index === meetingRows.count - 1 ? 13 : 0
                    text: modelData.title
                    onClicked: root.page.openMeeting(modelData.id)
                    RowLayout {
                        width: meeting.availableWidth
                        spacing: 14
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            RowLine {
                                objectName: "meetingTitle"
                                text: meeting.modelData.title
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            RowLine {
                                objectName: "meetingDetail"
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                text: meeting.modelData.detail
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        // The least room between the lines and what ends the row.
                        Item { objectName: "meetingRowGap"; Layout.preferredWidth: 12 }
                        Icon {
                            objectName: "meetingChevron"
                            symbol: "chevron.right"
                            size: 11
                            font.weight: Font.DemiBold
                            color: Color.inkFaint
                        }
                    }
                }
            }
        }
    }
    Component {
        id: practiceContent
        Column {
            EmptyListText {
                visible: scenarioRows.count === 0
                text: qsTr("Practice sessions generated from this job will appear here.")
            }
            Repeater {
                id: scenarioRows
                model: root.page.scenariosModel
                delegate: HoverRow {
                    id: scenario
                    required property var modelData
                    required property int index
                    objectName: "scenario_" + index
                    width: parent.width
                    divider: index > 0
                    bottomCornerRadius: index === scenarioRows.count - 1 ? 13 : 0
                    text: modelData.title
                    onClicked: root.page.openScenario(modelData.id)
                    RowLayout {
                        width: scenario.availableWidth
                        spacing: 14
                        Icon {
                            objectName: "scenarioIcon"
                            Layout.preferredWidth: 24
                            symbol: scenario.modelData.icon
                            size: 15
                            color: Color.forest
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            RowLine {
                                objectName: "scenarioTitle"
                                text: scenario.modelData.title
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            RowLine {
                                objectName: "scenarioDescription"
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                text: scenario.modelData.description
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Item { Layout.preferredWidth: 12 }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "scenarioSessions"
                            text: String(scenario.modelData.sessionCount)
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                        Icon {
                            symbol: "chevron.right"
                            size: 11
                            font.weight: Font.DemiBold
                            color: Color.inkFaint
                        }
                    }
                }
            }
        }
    }
}
