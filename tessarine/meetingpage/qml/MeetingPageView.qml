import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The chaptered page of an analysed meeting: the editable title (committed on focus loss) with
// the header controls the meeting page hands over, the details row with its popover, then the
// loading line, the card of a recording that cannot be coached, or the analysed sections in
// order: chapters, voice, practice scenarios, summary and transcript. A chapter card's request
// to hear a voice moment selects it, scrolls the voice section to the top of the enclosing
// scroll area and plays it.
ColumnLayout {
    id: root
    required property MeetingPageModel page
    property Component headerTrailing
    property Component detailsPopover
    readonly property bool isLoadingDocument: page.layout === MeetingPageModel.Loading
    readonly property var unanalyzable: page.chaptered.unanalyzable
    readonly property bool hasUnanalyzable: unanalyzable.reason !== undefined
    property bool detailsOpen: false
    // How many took part: the matched people and the attendees not in People.
    property int peopleCount: 0
    // The open chapter's n and the selected voice moment, first taken from the analysis once per
    // page (a new analysis run builds a new page).
    property var openChapter: undefined
    property var voiceSelection: undefined
    // Read again for a new identity too: the same chapter number of another meeting is another card.
    readonly property var openCard: (identity, page.chaptered.chapterCard(openChapter))
    // The enclosing scroll area (the meeting page's), which a hear request scrolls.
    property Flickable scrollArea: null
    // The view identity the meeting page gives this page: each new one starts the page's state
    // over, as a page built afresh would have it.
    property string identity
    onIdentityChanged: startOver()
    // Not compact until the column has been laid out once.
    property bool laidOut: false
    readonly property bool compact: laidOut && MeetingPageStyle.isCompact(width)
    onWidthChanged: if (width > 0) laidOut = true
    spacing: 26

    // Select the moment, bring the voice section's top to the top over 0.2 s, then play it.
    function hearMoment(index) {
        voiceSelection = index
        if (scrollArea) {
            const top = voiceSection.mapToItem(scrollArea.contentItem, 0, 0).y
            const limit = Math.max(0, scrollArea.contentHeight - scrollArea.height)
            scrollAnimation.stop()
            scrollAnimation.to = Math.max(0, Math.min(top, limit))
            scrollAnimation.start()
        }
        page.chaptered.hearVoiceMoment(index)
    }
    NumberAnimation {
        id: scrollAnimation
        target: root.scrollArea
        property: "contentY"
        duration: 200
        easing.type: Easing.InOutQuad
    }

    Component.onCompleted: {
        page.state.timelineTransportVisible = true
        openChapter = page.chaptered.firstOpenChapter
        voiceSelection = page.chaptered.firstVoiceSelection
    }
    // The measured width stays: it is the same column, and a page that waited for a width that
    // does not change would never turn compact.
    function startOver() {
        scrollAnimation.stop()
        detailsOpen = false
        if (titleField.activeFocus) titleField.focus = false
        // A flattened paste wrote the field's text and so ended its binding: bind it again.
        titleField.text = Qt.binding(function() { return root.page.edits.editableTitle })
        openChapter = page.chaptered.firstOpenChapter
        voiceSelection = page.chaptered.firstVoiceSelection
        timeline.startOver()
        practiceSection.startOver()
        summaryCard.startOver()
        transcriptCard.startOver()
    }

    RowLayout {
        objectName: "titleRow"
        Layout.fillWidth: true
        spacing: 12
        Controls.TextArea {
            id: titleField
            objectName: "chapteredTitle"
            Layout.fillWidth: true
            // One to three lines; a longer title scrolls inside its three lines.
            Layout.maximumHeight: 3 * titleMetrics.lineSpacing + topPadding + bottomPadding
            text: root.page.edits.editableTitle
            placeholderText: qsTr("Meeting title")
            readonly property font serif: BrandFont.serif(32)
            font: Qt.font({family: serif.family, pixelSize: serif.pixelSize > 0 ? serif.pixelSize : undefined,
                           pointSize: serif.pixelSize > 0 ? undefined : serif.pointSize,
                           weight: serif.weight, letterSpacing: -0.3})
            color: Color.ink
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            leftPadding: 0
            rightPadding: 0
            background: null
            // A title is one line of text: pasted line breaks (CR LF, CR, LF, U+2028/9) become a
            // space each.
            onTextChanged: {
                const flat = MeetingPageStyle.flatTitle(text)
                if (flat !== text) {
                    const cursor = cursorPosition
                    text = flat
                    cursorPosition = Math.min(cursor, flat.length)
                }
                if (text !== root.page.edits.editableTitle) root.page.edits.editableTitle = text
            }
            Keys.onReturnPressed: focus = false
            Keys.onEnterPressed: focus = false
            onActiveFocusChanged: if (!activeFocus) root.page.edits.commitTitle()
            FontMetrics { id: titleMetrics; font: titleField.font }
        }
        Loader {
            objectName: "headerTrailing"
            Layout.topMargin: 10
            sourceComponent: root.headerTrailing
        }
    }
    // The details row: the capsule that sums the meeting up and opens its details, then the
    // notices about the transcript the analysis worked from. The header keeps 12 points to the
    // title above and to the content below, where the page's sections stand 26 apart.
    FlowLayout {
        id: detailsRow
        objectName: "detailsRow"
        Layout.fillWidth: true
        Layout.topMargin: -14
        Layout.bottomMargin: -14
        spacing: 8
        lineSpacing: 8
        readonly property var details: root.page.chaptered.detailsRow

        T.AbstractButton {
            id: detailsButton
            objectName: "detailsButton"
            implicitHeight: 32
            implicitWidth: detailsLabel.implicitWidth + 26
            hoverEnabled: true
            onClicked: root.detailsOpen = !root.detailsOpen
            BrandToolTip {
                objectName: "detailsTip"
                visible: detailsButton.hovered && !root.detailsOpen
                text: qsTr("Date, type, people and job")
            }
            background: Rectangle {
                radius: height / 2
                color: root.detailsOpen ? Color.sand : "transparent"
                border.width: 1
                border.color: Color.hairline
            }
            contentItem: Item {
                Row {
                    id: detailsLabel
                    x: 13
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon { anchors.verticalCenter: parent.verticalCenter; symbol: "calendar"; size: 13; color: Color.inkMuted }
                    Text {
                        objectName: "detailsDate"
                        anchors.verticalCenter: parent.verticalCenter
                        text: detailsRow.details.date || ""
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13, Font.Medium)
                        color: Color.inkMuted
                    }
                    Item { width: 6; height: 1 }
                    Icon { anchors.verticalCenter: parent.verticalCenter; symbol: "person.2"; size: 13; color: Color.inkMuted }
                    Text {
                        objectName: "detailsPeople"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.peopleCount > 0 ? String(root.peopleCount) : "\u2013"
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13, Font.Medium)
                        color: Color.inkMuted
                    }
                    Item { width: 6; height: 1 }
                    Icon { anchors.verticalCenter: parent.verticalCenter; symbol: "briefcase"; size: 13; color: Color.inkMuted }
                    Text {
                        objectName: "detailsJob"
                        anchors.verticalCenter: parent.verticalCenter
                        // One line, cut at its end where the header has no room for it.
                        width: Math.min(implicitWidth, Math.max(60, root.width - 260))
                        text: detailsRow.details.job || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: BrandFont.sans(13, Font.Medium)
                        color: Color.inkMuted
                    }
                }
            }

            // The details popover opens under the button; a click outside or its own Done
            // closes it.
            Controls.Popup {
                objectName: "detailsPopup"
                y: detailsButton.height + 6
                x: Math.min(0, root.width - detailsButton.x - width)
                padding: 0
                visible: root.detailsOpen
                closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutsideParent
                onClosed: root.detailsOpen = false
                background: null
                contentItem: Loader {
                    id: detailsLoader
                    objectName: "detailsPopover"
                    active: root.detailsOpen
                    sourceComponent: root.detailsPopover
                }
                Connections {
                    target: detailsLoader.item
                    ignoreUnknownSignals: true
                    function onDone() { root.detailsOpen = false }
                }
            }
        }
        Text {
            objectName: "speakersNote"
            visible: detailsRow.details.singleSpeaker === true
            height: 32
            verticalAlignment: Text.AlignVCenter
            text: qsTr("speakers not separated")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            HoverHandler { id: speakersHover }
            BrandToolTip {
                objectName: "speakersTip"
                visible: speakersHover.hovered
                text: qsTr("This recording has one speaker label for everyone, so this page does not say who said what.")
            }
        }
        Text {
            objectName: "timesNote"
            visible: detailsRow.details.estimatedTimes === true
            height: 32
            verticalAlignment: Text.AlignVCenter
            text: qsTr("times estimated")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            HoverHandler { id: timesHover }
            BrandToolTip {
                objectName: "timesTip"
                visible: timesHover.hovered
                text: qsTr("This transcript has no timestamps. Times are estimated from word counts and scaled to the meeting length.")
            }
        }
    }
    // The chapter section: listening notice, the timeline, the open chapter's card (or a hint)
    // and the legend. Only one chapter is open; a click on the timeline opens or closes one.
    ColumnLayout {
        id: chapterSection
        objectName: "chapterSection"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable
        Layout.fillWidth: true
        spacing: 14
        readonly property var section: root.page.chaptered.chapterSection

        RowLayout {
            objectName: "listeningNotice"
            visible: chapterSection.section.listeningNotice.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 80
            Layout.bottomMargin: -10
            spacing: 8
            // The ear stands on the first line's baseline.
            Icon {
                objectName: "listeningIcon"
                Layout.alignment: Qt.AlignBaseline
                symbol: "ear"
                size: 14
                font.weight: Font.Medium
                color: Color.inkSubtle
            }
            Text {
                objectName: "listeningText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBaseline
                text: chapterSection.section.listeningNotice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(15)
                color: Color.inkSoft
            }
        }

        ChapterTimelineView {
            id: timeline
            objectName: "chapteredTimeline"
            // Also without chapters: an empty blocks row over the ruler and its ticks.
            Layout.fillWidth: true
            timeline: root.page.timeline
            playback: root.page.playback
            audioPlayer: root.page.audioPlayer
            openChapter: root.openChapter
            onOpenChapterRequested: (n) => root.openChapter = n
            onTransportVisibility: (shown) => root.page.state.timelineTransportVisible = shown
        }

        RowLayout {
            visible: root.openCard.title !== undefined
            Layout.fillWidth: true
            Layout.topMargin: -8
            spacing: 16
            Item { Layout.preferredWidth: 64; Layout.preferredHeight: 1 }
            // The open chapter's card. Another chapter gives the same card new values, which it
            // takes as a new card (its notes closed): made again, the outgoing card would first
            // rebuild itself for the next chapter, and the new one would come in as a copy.
            Repeater {
                model: root.openCard.title !== undefined ? 1 : 0
                delegate: ChapterCardView {
                    Layout.fillWidth: true
                    // Made at the width the row gives it (past the gutter's 64 and the row's 16):
                    // made narrower and widened by the row once there, every text in the card and
                    // its diagrams would be laid out twice.
                    width: chapterSection.width - 80
                    card: root.openCard
                    playback: root.page.playback
                    compact: root.compact
                    onCloseRequested: root.openChapter = undefined
                    onHearMoment: (index) => root.hearMoment(index)
                }
            }
        }
        Text {
            objectName: "chapterHint"
            visible: root.openCard.title === undefined
            Layout.fillWidth: true
            Layout.leftMargin: chapterSection.section.hintIndented ? 80 : 0
            text: chapterSection.section.hint
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }

        FlowLayout {
            objectName: "chapterLegend"
            Layout.fillWidth: true
            Layout.leftMargin: 80
            spacing: 18
            lineSpacing: 6
            Row {
                spacing: 6
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 14; height: 8; radius: 3; color: Color.sandDeep }
                Text { text: qsTr("Context, no coaching"); font: BrandFont.sans(12); color: Color.inkMuted }
            }
            Row {
                visible: chapterSection.section.legendCoached
                spacing: 6
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: Color.positive }
                Text { text: qsTr("Went well"); font: BrandFont.sans(12); color: Color.inkMuted }
            }
            Row {
                visible: chapterSection.section.legendCoached
                spacing: 6
                Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 8; height: 8; radius: 4; color: Color.amber }
                Text { text: qsTr("Could improve"); font: BrandFont.sans(12); color: Color.inkMuted }
            }
            Row {
                visible: chapterSection.section.legendReflect
                spacing: 6
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9; height: 9; radius: 4.5
                    color: "transparent"
                    border.width: 1.5
                    border.color: Color.inkSubtle
                }
                Text { text: qsTr("To think about"); font: BrandFont.sans(12); color: Color.inkMuted }
            }
            Text {
                objectName: "legendSummary"
                visible: text.length > 0
                text: chapterSection.section.summary
                textFormat: Text.PlainText
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
    }

    // The voice section: how the user sounded, its open moment the page's voiceSelection (which a
    // chapter card's "Hear it" sets too).
    VoiceMomentsView {
        id: voiceSection
        objectName: "voice-section"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable
        Layout.fillWidth: true
        model: VoiceMomentsModel { page: root.page }
        playback: root.page.playback
        audioPlayer: root.page.audioPlayer
        selected: root.voiceSelection
        compact: root.compact
        retryAvailable: true
        onSelect: (index) => root.voiceSelection = index
        onRetry: root.page.chaptered.retryVoiceMoments()
    }

    RowLayout {
        objectName: "chapteredLoading"
        visible: root.isLoadingDocument
        Layout.topMargin: 8
        spacing: 8
        Controls.BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
        Text { text: qsTr("Loading the analysis…"); font: BrandFont.sans(14); color: Color.inkSubtle }
    }

    UnanalyzableCardView {
        objectName: "unanalyzableView"
        visible: root.hasUnanalyzable
        Layout.fillWidth: true
        info: root.page.chaptered.unanalyzableCard
        // Delete asks first, through the page's confirmation.
        deleteAction: () => root.page.deleteRetry.requestDelete()
        keepAction: () => root.page.chaptered.keepMeeting()
    }

    PracticeScenariosView {
        id: practiceSection
        objectName: "practiceSection"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable
        Layout.fillWidth: true
        scenarios: root.page.chaptered.practiceScenarios
        isGenerating: root.page.chaptered.isGeneratingPractice
        errorText: root.page.chaptered.practiceError
        isBlocked: root.page.chaptered.isBlocked
        sessionCount: (index) => root.page.practice.practiceSessionText(index)
        practiceAction: (index) => root.page.practice.openPracticeScenario(index)
        onGenerate: root.page.chaptered.generateChapterPractice()
    }

    SummaryCardView {
        id: summaryCard
        objectName: "summaryCard"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable && root.page.chaptered.summaryCard.summary !== undefined
        Layout.fillWidth: true
        summary: root.page.chaptered.summaryCard.summary || ""
        subtitle: root.page.chaptered.summaryCard.subtitle || ""
    }

    TranscriptCardView {
        id: transcriptCard
        objectName: "transcriptCard"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable
        Layout.fillWidth: true
        card: root.page.chaptered.transcriptCard
        playback: root.page.playback
        audioPlayer: root.page.audioPlayer
    }
}
