import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The window a signed-in user lives in: the product name and the record button above, the
// sidebar on the left, the page the selection names on the right (with the page of the running
// recording kept alive beneath it), the two alerts of the recording road and the settings sheet.
Rectangle {
    id: root
    objectName: "mainView"
    required property AppState appState
    property ProfileStore profileStore: null
    property AuthStore authStore: null

    color: Color.paperSunken

    MainViewModel { id: model }
    readonly property alias model: model
    readonly property var environment: model.environment

    Component.onCompleted: {
        model.setUp(root.appState, root.profileStore)
        model.windowOpened()
    }

    Shortcut {
        objectName: "recordShortcut"
        sequence: "Ctrl+R"
        context: Qt.WindowShortcut
        onActivated: model.recordButtonPressed()
    }

    // Toolbar.
    Rectangle {
        id: toolbar
        objectName: "toolbar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 52
        color: Color.paperSunken
        Text {
            anchors { left: parent.left; leftMargin: 25; verticalCenter: parent.verticalCenter }
            text: qsTr("Tessarine")
            font: BrandFont.serif(19)
            color: Color.ink
        }
        FilledPillButton {
            id: recordButton
            objectName: "recordButton"
            anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
            pillStyle: PillStyles.makeFilled(model.recordButtonFill, 32, 16, 14, false)
            text: model.recordButtonTitle
            enabled: model.recordButtonActive
            // Inactive: no clicks and a lighter look, not the pill's disabled opacity.
            opacity: model.recordButtonActive ? 1.0 : 0.7
            onClicked: model.recordButtonPressed()
        }
    }

    Controls.SplitView {
        id: split
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; bottom: parent.bottom }
        orientation: Qt.Horizontal
        handle: Rectangle {
            implicitWidth: 1
            color: Color.hairline
        }

        MeetingSidebar {
            Controls.SplitView.minimumWidth: 220
            Controls.SplitView.preferredWidth: 260
            Controls.SplitView.maximumWidth: 520
            selection: model.selection
            window: model
            profileStore: root.profileStore
        }

        Item {
            id: pageColumn
            objectName: "pageArea"
            Controls.SplitView.fillWidth: true

            // The recording layer: the live page, or the preparing state of a just-saved
            // meeting. Kept alive while another page is shown, but then takes no input at all.
            Loader {
                id: recordingLayer
                objectName: "recordingLayer"
                anchors.fill: parent
                active: model.hasRecordingLayer
                visible: model.recordingLayerShown
                enabled: model.recordingLayerShown
                sourceComponent: recordingSlot
            }

            // The page layer: one page per case of the selection. A change of id within the
            // same case keeps the page; the page follows its id.
            Loader {
                id: pageLayer
                objectName: "pageLayer"
                anchors.fill: parent
                active: model.hasPageLayer
                readonly property int kind: model.selection.kind
                sourceComponent: !model.selection.hasValue ? emptyPage : pageFor(kind)

                function pageFor(kind) {
                    switch (kind) {
                    case SidebarKind.Home: return homePage
                    case SidebarKind.Chat: return chatPage
                    case SidebarKind.Meetings: return meetingsPage
                    case SidebarKind.Meeting: return meetingPage
                    case SidebarKind.Insights: return insightsPage
                    case SidebarKind.People: return peoplePage
                    case SidebarKind.Person: return personPage
                    case SidebarKind.AboutMe: return aboutMePage
                    default: return laterPage
                    }
                }
            }

            // A fixed one-point rule under the toolbar that does not scroll.
            Rectangle {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: 1
                color: Color.hairline
            }
        }
    }

    Component {
        id: recordingSlot
        Item {
            objectName: "recordingSlot"
            MeetingPreparingView {
                objectName: "preparingOverlay"
                anchors.fill: parent
                visible: model.slotShowsPreparing
                title: model.preparingTitle
                stage: model.preparingStage
                note: qsTr("This takes a minute or two. The meeting opens when it is ready.")
                buttonTitle: qsTr("Open the meeting now")
                // The id as the overlay was built for it.
                property string meetingId: model.preparingMeetingId
                onButton: model.openMeetingNow(meetingId)
                Rectangle { z: -1; anchors.fill: parent; color: Color.paperSunken }
            }
            PlaceholderPage {
                objectName: "liveRecordingPage"
                anchors.fill: parent
                visible: !model.slotShowsPreparing
                title: root.appState.isRecording ? qsTr("Recording")
                    : root.appState.isProcessingMeeting ? qsTr("Finishing the recording") : qsTr("Ready to record")
                detail: root.appState.statusMessage.length > 0 ? root.appState.statusMessage
                    : qsTr("The live transcript and notes of a recording come with a later release.")
                busy: root.appState.isProcessingMeeting
            }
        }
    }

    Component {
        id: emptyPage
        Item {
            objectName: "emptySelection"
            Text {
                anchors.centerIn: parent
                text: qsTr("Select a meeting or start a recording")
                font: BrandFont.sans(17)
                color: Color.inkSubtle
            }
        }
    }
    Component {
        id: meetingsPage
        MeetingsListView { selection: model.selection; environment: root.environment }
    }
    Component {
        id: meetingPage
        Rectangle {
            id: meetingRoot
            objectName: "meetingPage"
            color: Color.paperSunken
            MeetingPageStandIn {
                id: meeting
                store: root.environment.meetingStore
                meetingId: model.selection.value.id
            }
            readonly property alias stand: meeting
            readonly property string title: !meeting.found ? qsTr("Select a meeting from the sidebar")
                : (meeting.title.length > 0 ? meeting.title : qsTr("Untitled meeting"))
            Flickable {
                anchors.fill: parent
                contentHeight: meetingColumn.implicitHeight + 64
                clip: true
                Column {
                    id: meetingColumn
                    x: 32; y: 32
                    width: meetingRoot.width - 64
                    spacing: 20
                    Text {
                        objectName: "meetingTitle"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: meetingRoot.title
                        textFormat: Text.PlainText
                        font: BrandFont.serif(meeting.found ? 28 : 17)
                        color: meeting.found ? Color.ink : Color.inkSubtle
                    }
                    AudioPlayerView {
                        objectName: "meetingPlayer"
                        visible: meeting.audioUrl.toString().length > 0
                        width: parent.width
                        url: meeting.audioUrl
                        vm: meeting.player
                    }
                    ChapterTimelineView {
                        objectName: "meetingTimeline"
                        visible: meeting.hasChapters
                        width: parent.width
                        timeline: meeting.timeline
                        playback: meeting.playback
                        audioPlayer: meeting.player
                    }
                    Text {
                        visible: meeting.found
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: qsTr("The rest of the meeting page comes with a later release.")
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                }
            }
        }
    }
    Component {
        id: homePage
        // Until the home page arrives: the active playbook's map card, whose open button goes to
        // the playbook's conversation.
        Flickable {
            id: home
            objectName: "homeContent"
            readonly property var playbookStore: root.environment.playbookStore
            contentHeight: homeColumn.implicitHeight + 64
            clip: true
            Component.onCompleted: playbookStore.startFetch(true)
            Column {
                id: homeColumn
                x: 32
                y: 32
                width: Math.min(home.width - 64, 1120)
                spacing: 12
                PageTitle { text: qsTr("Home") }
                Text {
                    objectName: "playbookLoading"
                    visible: home.playbookStore.isLoading
                    text: qsTr("Loading your playbook…")
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
                Text {
                    objectName: "playbookError"
                    visible: home.playbookStore.errorMessage.length > 0
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: home.playbookStore.errorMessage
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: Color.critical
                }
                PlaybookMapCard {
                    objectName: "homePlaybookCard"
                    visible: home.playbookStore.hasActivePlaybook
                    width: parent.width
                    // Rebuilt from the playbook and the time whenever the playbook changes.
                    snapshot: home.playbookStore.hasActivePlaybook ? home.playbookStore.cardSnapshot() : undefined
                    cardStyle: "home"
                    hasOpenAction: true
                    onOpened: {
                        root.environment.chatWorkspace.openActivePlaybookConversation()
                        model.selection.value = Selection.of(SidebarKind.Chat)
                    }
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTr("Your goals, recent meetings and coaching come to this page with a later release.")
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
        }
    }
    Component {
        id: chatPage
        ChatView { chatStore: root.environment.chatStore; selection: model.selection }
    }
    Component {
        id: insightsPage
        InsightsListView { insightStore: root.environment.insightStore; selection: model.selection }
    }
    Component {
        id: peoplePage
        PeopleListView { peopleStore: root.environment.peopleStore; selection: model.selection }
    }
    Component {
        id: personPage
        PersonDetailView {
            peopleStore: root.environment.peopleStore
            personId: model.selection.value.id
            selection: model.selection
            meetingStore: root.environment.meetingStore
        }
    }
    Component {
        id: aboutMePage
        AboutMeView { profileStore: root.profileStore }
    }
    Component {
        id: laterPage
        PlaceholderPage {
            objectName: "laterPage"
            readonly property int kind: model.selection.kind
            title: {
                switch (kind) {
                case SidebarKind.Insight: return qsTr("Insight")
                case SidebarKind.Jobs: return qsTr("Jobs")
                case SidebarKind.Job: return qsTr("Job")
                case SidebarKind.Feedback360: return qsTr("Feedback")
                case SidebarKind.Feedback360Cycle: return qsTr("Feedback cycle")
                case SidebarKind.Roleplay: return qsTr("Practice")
                case SidebarKind.RoleplayScenario: return qsTr("Practice scenario")
                case SidebarKind.RoleplaySession: return qsTr("Practice session")
                case SidebarKind.RoleplayCall: return qsTr("Practice call")
                case SidebarKind.Support: return qsTr("Help")
                default: return ""
                }
            }
            detail: qsTr("This page comes with a later release.")
        }
    }

    // Alerts of the recording road; dismissing one clears its message.
    Controls.Dialog {
        id: startAlert
        objectName: "recordingStartAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Recording Didn't Start")
        visible: root.appState.recordingStartErrorMessage.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: root.appState.recordingStartErrorMessage.length > 0 ? root.appState.recordingStartErrorMessage
                : qsTr("The recording could not be started.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: root.appState.recordingStartErrorMessage = ""
    }
    Controls.Dialog {
        id: processingAlert
        objectName: "meetingProcessingAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Meeting Processing Failed")
        visible: root.appState.meetingProcessingErrorMessage.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: root.appState.meetingProcessingErrorMessage.length > 0 ? root.appState.meetingProcessingErrorMessage
                : qsTr("The meeting could not be saved.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: root.appState.meetingProcessingErrorMessage = ""
    }

    PlaceholderSheet {
        objectName: "settingsSheet"
        title: qsTr("Settings")
        detail: qsTr("Your profile, account and recording settings come with a later release.")
        visible: model.showSettings
        onClosed: model.showSettings = false
    }
}
