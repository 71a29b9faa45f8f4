import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The chaptered page of an analysed meeting, as far as this release builds it: the editable
// title (committed on focus loss), the header controls and details popover the meeting page
// hands over, the loading state, the card of a meeting too short to coach (Keep and Delete), and
// the chapters on the timeline with its transport, and the practice scenarios the analysis
// suggests. The chapter cards and their coaching come with a later release.
ColumnLayout {
    id: root
    required property MeetingPageModel page
    property Component headerTrailing
    property Component detailsPopover
    readonly property bool isLoadingDocument: page.layout === MeetingPageModel.Loading
    readonly property var unanalyzable: page.unanalyzable
    readonly property bool hasUnanalyzable: unanalyzable.reason !== undefined
    property bool detailsOpen: false
    spacing: 18

    Component.onCompleted: page.timelineTransportVisible = true

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Controls.TextField {
            id: titleField
            objectName: "chapteredTitle"
            Layout.fillWidth: true
            text: root.page.editableTitle
            onTextEdited: root.page.editableTitle = text
            placeholderText: qsTr("Meeting title")
            font: BrandFont.serif(30)
            color: Color.ink
            background: null
            onAccepted: focus = false
            onActiveFocusChanged: if (!activeFocus) root.page.commitTitle()
        }
        PageIconButton {
            objectName: "detailsButton"
            symbol: "info.circle"
            tooltip: qsTr("Meeting details")
            onClicked: root.detailsOpen = !root.detailsOpen
        }
        Loader {
            objectName: "headerTrailing"
            Layout.topMargin: 10
            sourceComponent: root.headerTrailing
        }
    }
    Text {
        text: root.page.dateLine
        textFormat: Text.PlainText
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }
    Loader {
        objectName: "detailsPopover"
        active: root.detailsOpen
        visible: active
        Layout.fillWidth: true
        sourceComponent: root.detailsPopover
    }

    ChapterTimelineView {
        objectName: "chapteredTimeline"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable && root.page.timeline.count > 0
        Layout.fillWidth: true
        timeline: root.page.timeline
        playback: root.page.playback
        audioPlayer: root.page.audioPlayer
    }

    RowLayout {
        objectName: "chapteredLoading"
        visible: root.isLoadingDocument
        spacing: 8
        Controls.BusyIndicator { running: parent.visible; implicitWidth: 18; implicitHeight: 18 }
        Text { text: qsTr("Loading the analysis…"); font: BrandFont.sans(14); color: Color.inkSubtle }
    }

    Card {
        objectName: "unanalyzableCard"
        visible: root.hasUnanalyzable
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                text: qsTr("This meeting is too short to coach")
                font: BrandFont.serif(20)
                color: Color.ink
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.unanalyzable.reason === "no_speech"
                    ? qsTr("No speech was found in the recording.")
                    : root.unanalyzable.words !== undefined
                      ? qsTr("It has %n word(s), too few for chapters and coaching.", "", root.unanalyzable.words)
                      : qsTr("There is too little conversation for chapters and coaching.")
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            Row {
                spacing: 8
                OutlinePillButton {
                    objectName: "keepMeeting"
                    text: qsTr("Keep")
                    onClicked: root.page.keepMeeting()
                }
                FilledPillButton {
                    objectName: "deleteFromCard"
                    pillStyle: PillStyles.filledDestructive
                    text: qsTr("Delete")
                    onClicked: root.page.requestDelete()
                }
            }
        }
    }

    ColumnLayout {
        objectName: "practiceSuggestions"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable && root.page.practiceSuggestions.length > 0
        Layout.fillWidth: true
        spacing: 8
        SectionTitle { text: qsTr("Practice"); size: 20 }
        Repeater {
            model: root.page.practiceSuggestions
            delegate: HoverRow {
                required property var modelData
                required property int index
                objectName: "practiceSuggestion"
                Layout.fillWidth: true
                onClicked: root.page.openPracticeScenario(index)
                Text {
                    text: modelData.title + (modelData.sessionCount > 0 ? "  ·  " + qsTr("%n session(s)", "", modelData.sessionCount) : "")
                    textFormat: Text.PlainText
                    font: BrandFont.sans(14, Font.DemiBold)
                    color: Color.ink
                }
            }
        }
        Text {
            visible: root.page.practiceError.length > 0
            text: root.page.practiceError
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.danger
        }
    }
    OutlinePillButton {
        objectName: "generatePractice"
        visible: !root.isLoadingDocument && !root.hasUnanalyzable
        enabled: !root.page.isGeneratingPractice
        text: root.page.isGeneratingPractice ? qsTr("Generating…") : qsTr("Suggest practice scenes")
        onClicked: root.page.generateChapterPractice()
    }
}
