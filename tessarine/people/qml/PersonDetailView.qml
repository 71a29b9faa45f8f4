import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import Tessarine

// The page of one person: name, initials, meeting count and summary; the notes as Markdown with
// when and from how many meetings they were written, editable by hand; the linked meetings,
// newest first. The host hands in the stores, the person's id and the main window's selection.
Rectangle {
    id: root
    objectName: "personDetailView"
    required property PeopleStore peopleStore
    required property string personId
    required property SelectionBinding selection
    // The meetings the linked ones are found among; without them no meetings are linked.
    property PersonMeetings meetingArchive: null

    property bool isEditing: false
    property string draftSummary: ""
    property string draftMarkdown: ""
    property string saveError: ""

    readonly property var notesTheme: ({
        bodyFamily: "Source Sans 3", bodySize: 15, bodyColor: Color.inkSoft,
        strongWeight: 600, strongColor: Color.ink,
        h1Family: "Playfair Display", h1Size: 22, h1Weight: 400, h1Top: 0, h1Bottom: 10,
        h2Size: 17, h2Weight: 600, h2Top: 20, h2Bottom: 8,
        h3Size: 15, h3Weight: 600, h3Top: 14, h3Bottom: 4,
        paragraphBottom: 8, quoteColor: Color.inkMuted, quoteBarColor: Color.forest, quoteIndent: 12
    })

    color: Color.paperSunken

    PersonDetailModel {
        id: person
        store: root.peopleStore
        meetingArchive: root.meetingArchive
        personId: root.personId
    }

    function appear() {
        if (!visible) return
        AccountViews.screen("Person Detail")
        person.refreshNow()
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    function backToPeople() {
        selection.value = Selection.of(SidebarKind.People)
    }
    function edit() {
        draftSummary = person.summary
        draftMarkdown = person.insightsMarkdown
        saveError = ""
        isEditing = true
    }
    function cancel() {
        saveError = ""
        isEditing = false
    }
    function save() {
        saveError = ""
        const id = person.personId
        peopleStore.saveInsights(id, draftSummary, draftMarkdown).then(function (saved) {
            if (saved) {
                root.isEditing = false
            } else if (root.isEditing) {
                // The editor stays open with the drafts, so nothing typed is lost.
                root.saveError = "Could not save your notes. Check your connection and try again."
            }
        })
    }

    component NoInsightsCard: Card {
        id: noInsights
        property string hint
        Column {
            width: parent.width
            spacing: 6
            Text {
                text: "No insights yet"
                font: BrandFont.sans(17, Font.DemiBold)
                color: Color.ink
            }
            Text {
                width: parent.width
                text: noInsights.hint
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }
        }
    }

    Column {
        objectName: "personNotFound"
        visible: !person.found
        anchors.centerIn: parent
        spacing: 14
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Person not found"
            font: BrandFont.serif(24)
            color: Color.ink
        }
        OutlinePillButton {
            objectName: "notFoundBackButton"
            anchors.horizontalCenter: parent.horizontalCenter
            pillStyle: PillStyles.outlineStandard
            text: "Back to People"
            onClicked: root.backToPeople()
        }
    }

    Controls.ScrollView {
        id: scroll
        objectName: "personPage"
        visible: person.found
        anchors.fill: parent
        contentWidth: availableWidth
        Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

        PageContent {
            width: scroll.availableWidth
            contentColumn.spacing: 24

            // Header.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14

                Row {
                    objectName: "backControl"
                    spacing: 5
                    Icon {
                        objectName: "backSymbol"
                        symbol: "chevron.left"
                        size: 11
                        font.weight: Font.DemiBold
                        color: Color.forest
                        height: backText.height
                    }
                    Text {
                        id: backText
                        text: "People"
                        font: BrandFont.sans(13, Font.DemiBold)
                        color: Color.forest
                    }
                    TapHandler { onTapped: root.backToPeople() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    // A plain column with its widths bound: wrapped texts in a nested layout
                    // kept the heights of the layout's first, narrower pass (the title held
                    // two lines' room and the summary ran under the notes below).
                    Column {
                        id: nameColumn
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 10
                        PageTitle {
                            objectName: "personName"
                            width: nameColumn.width
                            text: person.displayName
                            textFormat: Text.PlainText
                        }
                        Row {
                            spacing: 8
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 26
                                height: 26
                                radius: 13
                                color: Color.forestTint
                                Text {
                                    anchors.centerIn: parent
                                    text: person.initials
                                    textFormat: Text.PlainText
                                    font: BrandFont.sans(11, Font.Bold)
                                    color: Color.forest
                                }
                            }
                            Text {
                                objectName: "personMeetingCount"
                                anchors.verticalCenter: parent.verticalCenter
                                text: person.meetingCountLabel
                                textFormat: Text.PlainText
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        // The stored summary, also while editing.
                        Text {
                            objectName: "personSummary"
                            visible: person.hasInsights && person.summary.length > 0
                            width: Math.min(nameColumn.width, 760)
                            text: person.summary
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: Math.ceil(fontMetrics.lineSpacing) + 3
                            font: BrandFont.sans(15)
                            color: Color.inkSoft
                            FontMetrics { id: fontMetrics; font: BrandFont.sans(15) }
                        }
                    }
                    Item { Layout.minimumWidth: 12; Layout.fillWidth: false; width: 12 }
                    Row {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 6
                        spacing: 8
                        OutlinePillButton {
                            objectName: "editButton"
                            visible: !root.isEditing
                            pillStyle: PillStyles.outlineStandard
                            symbol: "pencil"
                            symbolSize: 12
                            symbolWeight: Font.DemiBold
                            text: "Edit"
                            onClicked: root.edit()
                        }
                        OutlinePillButton {
                            objectName: "cancelButton"
                            visible: root.isEditing
                            pillStyle: PillStyles.outlineStandard
                            text: "Cancel"
                            onClicked: root.cancel()
                        }
                        FilledPillButton {
                            objectName: "saveButton"
                            visible: root.isEditing
                            pillStyle: PillStyles.filledStandard
                            text: "Save"
                            onClicked: root.save()
                        }
                    }
                }
            }

            // Notes: the editors, or what is known.
            ColumnLayout {
                objectName: "notesEditor"
                visible: root.isEditing
                Layout.fillWidth: true
                spacing: 18

                Text {
                    objectName: "saveError"
                    visible: root.saveError.length > 0
                    Layout.fillWidth: true
                    text: root.saveError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(13)
                    color: Color.critical
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    PageEyebrow { label: "Summary"; color: Color.forest }
                    Rectangle {
                        Layout.fillWidth: true
                        readonly property real line: summaryMetrics.lineSpacing
                        implicitHeight: Math.min(Math.max(summaryEditor.contentHeight, 2 * line), 4 * line) + 18
                        radius: 10
                        color: Color.paperRaised
                        border.color: Color.hairline
                        border.width: 1
                        FontMetrics { id: summaryMetrics; font: BrandFont.sans(14) }
                        Controls.ScrollView {
                            anchors.fill: parent
                            anchors.topMargin: 9
                            anchors.bottomMargin: 9
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            T.TextArea {
                                id: summaryEditor
                                objectName: "summaryEditor"
                                text: root.draftSummary
                                onTextChanged: if (text !== root.draftSummary) root.draftSummary = text
                                placeholderText: "One-line gestalt"
                                placeholderTextColor: Color.inkFaint
                                wrapMode: TextEdit.Wrap
                                font: BrandFont.sans(14)
                                color: Color.inkSoft
                                selectionColor: Color.forestTint
                                selectedTextColor: Color.ink
                                Text {
                                    visible: !summaryEditor.length && !summaryEditor.preeditText
                                    text: summaryEditor.placeholderText
                                    textFormat: Text.PlainText
                                    font: summaryEditor.font
                                    color: summaryEditor.placeholderTextColor
                                }
                            }
                        }
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        PageEyebrow { label: "Insights (markdown)"; color: Color.forest; Layout.alignment: Qt.AlignBaseline }
                        Item { Layout.fillWidth: true }
                        // In a narrow window the hint wraps rather than widening the page; its
                        // size hints come from its unwrapped width, which wrapping never changes.
                        Text {
                            objectName: "editorHint"
                            Layout.alignment: Qt.AlignBaseline
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: hintMetrics.fullWidth
                            Layout.maximumWidth: hintMetrics.fullWidth
                            text: hintMetrics.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignRight
                            font: hintMetrics.font
                            color: Color.inkSubtle
                            TextMetrics {
                                id: hintMetrics
                                readonly property real fullWidth: Math.ceil(advanceWidth) + 1
                                font: BrandFont.sans(12)
                                text: "Your edits will be preserved when the analyzer re-runs."
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(420, markdownEditor.contentHeight + 24)
                        radius: 10
                        color: Color.paperRaised
                        border.color: Color.hairline
                        border.width: 1
                        T.TextArea {
                            id: markdownEditor
                            objectName: "markdownEditor"
                            anchors.fill: parent
                            padding: 12
                            text: root.draftMarkdown
                            onTextChanged: if (text !== root.draftMarkdown) root.draftMarkdown = text
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: BrandFont.sans(14)
                            color: Color.inkSoft
                            selectionColor: Color.forestTint
                            selectedTextColor: Color.ink
                        }
                    }
                }
            }

            NoInsightsCard {
                objectName: "neverAnalyzedCard"
                visible: !root.isEditing && !person.hasInsights
                Layout.fillWidth: true
                hint: "This person has been detected but hasn't been analyzed yet. Run the analysis pipeline or tap Edit to write your own notes."
            }

            ColumnLayout {
                visible: !root.isEditing && person.hasInsights
                Layout.fillWidth: true
                spacing: 12

                Card {
                    objectName: "notesCard"
                    visible: person.insightsMarkdown.length > 0
                    Layout.fillWidth: true
                    padding: 24
                    MarkdownText {
                        objectName: "notesText"
                        width: parent.width
                        markdown: person.insightsMarkdown
                        theme: root.notesTheme
                        // Three points between the lines of the body text; the headings'
                        // lines open up in proportion.
                        lineHeight: (notesMetrics.lineSpacing + 3) / notesMetrics.lineSpacing
                        FontMetrics { id: notesMetrics; font: BrandFont.sans(15) }
                    }
                }
                NoInsightsCard {
                    objectName: "emptyNotesCard"
                    visible: person.insightsMarkdown.length === 0
                    Layout.fillWidth: true
                    hint: "Run <code>scripts/analyze_people.py</code> or tap Edit to write your own notes."
                }
                Row {
                    spacing: 6
                    Icon {
                        symbol: "sparkles"
                        size: 11
                        color: Color.inkSubtle
                        height: analysisText.height
                    }
                    Text {
                        id: analysisText
                        objectName: "analysisLine"
                        text: person.analysisLine
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                }
            }

            // Meetings.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                RowLayout {
                    spacing: 10
                    SectionTitle { text: "Meetings"; Layout.alignment: Qt.AlignBaseline }
                    Text {
                        objectName: "linkedMeetingCount"
                        Layout.alignment: Qt.AlignBaseline
                        text: person.meetings.length
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                }
                Text {
                    objectName: "noLinkedMeetings"
                    visible: person.meetings.length === 0
                    text: "No linked meetings."
                    font: BrandFont.sans(14)
                    color: Color.inkSubtle
                }
                RowCard {
                    visible: person.meetings.length > 0
                    Layout.fillWidth: true
                    Repeater {
                        visible: false
                        model: person.meetings
                        delegate: Column {
                            id: meetingEntry
                            required property int index
                            required property var modelData
                            width: parent ? parent.width : 0
                            property real topCornerRadius: 0
                            property real bottomCornerRadius: 0
                            RowDivider { visible: meetingEntry.index > 0 }
                            HoverRow {
                                objectName: "meetingRow_" + meetingEntry.index
                                width: parent.width
                                topCornerRadius: meetingEntry.topCornerRadius
                                bottomCornerRadius: meetingEntry.bottomCornerRadius
                                onClicked: root.selection.value = Selection.meeting(meetingEntry.modelData.id)
                                RowLayout {
                                    width: parent.width
                                    spacing: 14
                                    Column {
                                        Layout.fillWidth: true
                                        spacing: 3
                                        Text {
                                            objectName: "meetingTitle"
                                            width: parent.width
                                            text: meetingEntry.modelData.title.length > 0
                                                  ? meetingEntry.modelData.title : "Untitled Meeting"
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            font: BrandFont.sans(15, Font.DemiBold)
                                            color: Color.ink
                                        }
                                        Text {
                                            text: meetingEntry.modelData.date
                                            textFormat: Text.PlainText
                                            font: BrandFont.sans(13)
                                            color: Color.inkSubtle
                                        }
                                    }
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
            }
        }
    }
}
