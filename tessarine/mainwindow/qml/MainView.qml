import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The window a signed-in user lives in: the product name and the record button above, the
// sidebar on the left, the page the selection names on the right (with the page of the running
// recording kept alive beneath it), the alerts of the recording road, the notice of a meeting
// whose processing failed, and the settings sheet.
Rectangle {
    id: root
    objectName: "mainView"
    property ProfileStore profileStore: null
    // The settings' account section, over the sign-in and profile stores.
    property SettingsAccount settingsAccount: null
    // The application's stores and the narrow views of them the pages take, by name (see
    // MainWindowServices::environment).
    required property var environment
    readonly property MainViewRecording recording: environment.mainViewRecording

    color: Color.paperSunken

    // Named apart from the pages' own `model` properties, which would shadow it inside them.
    MainViewModel {
        id: windowModel
        state: root.environment.mainWindowState
        pages: root.environment.mainWindowPages
    }
    readonly property alias model: windowModel

    Component.onCompleted: windowModel.windowOpened()

    // A sheet or an alert open over the window takes all of its input.
    ModalPopupWatch { id: modals }

    Shortcut {
        objectName: "recordShortcut"
        sequence: "Ctrl+R"
        context: Qt.WindowShortcut
        onActivated: windowModel.recordButtonPressed()
    }

    // Toolbar.
    Rectangle {
        id: toolbar
        objectName: "toolbar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 52
        color: Color.paperSunken
        enabled: !modals.active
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
            pillStyle: PillStyles.makeFilled(windowModel.recordButtonFill, 32, 16, 14, false)
            text: windowModel.recordButtonTitle
            enabled: windowModel.recordButtonActive
            // Inactive: no clicks and a lighter look, not the pill's disabled opacity.
            opacity: windowModel.recordButtonActive ? 1.0 : 0.7
            onClicked: windowModel.recordButtonPressed()
        }
    }

    Controls.SplitView {
        id: split
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; bottom: parent.bottom }
        orientation: Qt.Horizontal
        enabled: !modals.active
        handle: Rectangle {
            implicitWidth: 1
            color: Color.hairline
        }

        MeetingSidebar {
            Controls.SplitView.minimumWidth: 220
            Controls.SplitView.preferredWidth: 260
            Controls.SplitView.maximumWidth: 520
            selection: windowModel.selection
            window: windowModel
            profileStore: root.profileStore
        }

        Item {
            id: pageColumn
            objectName: "pageArea"
            Controls.SplitView.fillWidth: true
            // While the notice at the foot shows, the pages end above it (and its margins), so
            // what it would cover, a list's last row say, can still be scrolled into sight.
            readonly property real footInset: processingAlert.visible
                                              ? processingAlert.height + 2 * processingAlert.anchors.bottomMargin
                                              : 0

            // The recording layer: the live page, or the preparing state of a just-saved
            // meeting. Kept alive while another page is shown, but then takes no input at all.
            Loader {
                id: recordingLayer
                objectName: "recordingLayer"
                anchors.fill: parent
                anchors.bottomMargin: pageColumn.footInset
                active: windowModel.hasRecordingLayer
                visible: windowModel.recordingLayerShown
                enabled: windowModel.recordingLayerShown
                sourceComponent: recordingSlot
            }

            // The page layer: one page per case of the selection. A change of id within the
            // same case keeps the page; the page follows its id.
            Loader {
                id: pageLayer
                objectName: "pageLayer"
                anchors.fill: parent
                anchors.bottomMargin: pageColumn.footInset
                active: windowModel.hasPageLayer
                readonly property int kind: windowModel.selection.kind
                sourceComponent: !windowModel.selection.hasValue ? emptyPage : pageFor(kind)

                function pageFor(kind) {
                    switch (kind) {
                    case SidebarKind.Home: return homePage
                    case SidebarKind.Chat: return chatPage
                    case SidebarKind.Meetings: return meetingsPage
                    case SidebarKind.Meeting: return meetingPage
                    case SidebarKind.Insights: return insightsPage
                    case SidebarKind.Insight: return insightPage
                    case SidebarKind.People: return peoplePage
                    case SidebarKind.Person: return personPage
                    case SidebarKind.AboutMe: return aboutMePage
                    case SidebarKind.Jobs: return jobsPage
                    case SidebarKind.Job: return jobPage
                    case SidebarKind.Roleplay: return practiceHomePage
                    case SidebarKind.RoleplayScenario: return practiceScenarioPage
                    case SidebarKind.RoleplaySession: return practiceSessionPage
                    case SidebarKind.RoleplayCall: return practiceCallPage
                    case SidebarKind.Support: return supportPage
                    case SidebarKind.Feedback360: return feedback360Page
                    case SidebarKind.Feedback360Cycle: return feedback360CyclePage
                    default: return emptyPage
                    }
                }
            }

            // A fixed one-point rule under the toolbar that does not scroll.
            Rectangle {
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: 1
                color: Color.hairline
            }

            // The processing failure of a meeting that has ended: a notice at the foot of the
            // page, not an alert over the window, so that nothing waits for it (the next
            // recording starts while it shows). OK, or the meeting saved after all, takes it
            // down.
            Rectangle {
                id: processingAlert
                objectName: "meetingProcessingAlert"
                readonly property string message: root.recording.meetingProcessingErrorMessage
                function accept() { root.recording.meetingProcessingErrorMessage = "" }
                visible: message.length > 0
                anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 24 }
                width: Math.min(460, parent.width - 48)
                height: noticeColumn.implicitHeight + 32
                radius: 12
                color: Color.paperRaised
                border.color: Color.hairline
                // Its clicks are its own, never the page's beneath.
                MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }
                Column {
                    id: noticeColumn
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                    spacing: 8
                    Text {
                        objectName: "meetingProcessingAlertTitle"
                        width: parent.width
                        text: qsTr("Meeting Processing Failed")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        objectName: "meetingProcessingAlertText"
                        width: parent.width
                        text: processingAlert.message
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(14)
                        color: Color.ink
                    }
                    OutlinePillButton {
                        objectName: "meetingProcessingAlertOk"
                        anchors.right: parent.right
                        text: qsTr("OK")
                        onClicked: processingAlert.accept()
                    }
                }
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
                visible: windowModel.slotShowsPreparing
                title: windowModel.preparingTitle
                stage: windowModel.preparingStage
                note: qsTr("This takes a minute or two. The meeting opens when it is ready.")
                buttonTitle: qsTr("Open the meeting now")
                // The id as the overlay was built for it.
                property string meetingId: windowModel.preparingMeetingId
                onButton: windowModel.openMeetingNow(meetingId)
                Rectangle { z: -1; anchors.fill: parent; color: Color.paperSunken }
            }
            RecordingSessionView {
                objectName: "liveRecordingPage"
                anchors.fill: parent
                visible: !windowModel.slotShowsPreparing
                recording: root.environment.liveRecording
                knownPeople: root.environment.meetingPagePeople || null
                isSelectedPage: windowModel.recordingLayerShown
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
        MeetingsListView { selection: windowModel.selection; environment: root.environment }
    }
    Component {
        id: meetingPage
        // One page for every meeting: choosing another meeting only changes its id.
        MeetingDetailView {
            objectName: "meetingPage"
            environment: root.environment
            selection: windowModel.selection
            meetingId: windowModel.selection.value.id
        }
    }
    Component {
        id: homePage
        HomeView {
            selection: windowModel.selection
            sources: root.environment.homeSources
            meetings: root.environment.meetingsArchive
        }
    }
    Component {
        id: chatPage
        ChatView { chatStore: root.environment.chatStore; selection: windowModel.selection }
    }
    Component {
        id: insightsPage
        InsightsListView { insightStore: root.environment.insightStore; selection: windowModel.selection }
    }
    Component {
        id: insightPage
        // One page for every insight: another insight changes its id.
        InsightDetailView {
            insights: root.environment.insightLibrary
            meetings: root.environment.meetingsArchive
            selection: windowModel.selection
            insightId: windowModel.selection.value.id
        }
    }
    Component {
        id: peoplePage
        PeopleListView { peopleStore: root.environment.peopleStore; selection: windowModel.selection }
    }
    Component {
        id: personPage
        PersonDetailView {
            peopleStore: root.environment.peopleStore
            personId: windowModel.selection.value.id
            selection: windowModel.selection
            meetingArchive: root.environment.personMeetings
        }
    }
    Component {
        id: aboutMePage
        AboutMeView { profileStore: root.profileStore }
    }
    Component {
        id: jobsPage
        JobsListView {
            jobsStore: root.environment.jobsStore
            selection: windowModel.selection
            meetings: root.environment.meetingsArchive
            jobPractice: root.environment.jobPractice
        }
    }
    Component {
        id: jobPage
        JobDetailView {
            jobsStore: root.environment.jobsStore
            selection: windowModel.selection
            jobId: windowModel.selection.value.id
            meetings: root.environment.meetingsArchive
            jobPractice: root.environment.jobPractice
        }
    }
    Component {
        id: practiceHomePage
        RoleplayListView {
            roleplayStore: root.environment.roleplayStore
            selection: windowModel.selection
            isRecording: root.recording.isRecording
        }
    }
    Component {
        id: practiceScenarioPage
        RoleplayScenarioDetailView {
            roleplayStore: root.environment.roleplayStore
            meetings: root.environment.meetingsArchive
            selection: windowModel.selection
            scenarioId: windowModel.selection.value.id
            isRecording: root.recording.isRecording
        }
    }
    Component {
        id: practiceSessionPage
        // One page for every call: another call keeps the page and changes its id.
        RoleplayDetailView {
            roleplayStore: root.environment.roleplayStore
            selection: windowModel.selection
            sessionId: windowModel.selection.value.id
        }
    }
    Component {
        id: practiceCallPage
        Item {
            id: practiceCall
            objectName: "practiceCallPage"
            property bool ready: false
            RoleplayCallController { id: callController }
            // The call starts as the screen is built, so the controller gets its call and its
            // recorder first.
            Component.onCompleted: {
                const call = windowModel.selection.value
                callController.prompt = call.prompt
                callController.templateId = call.templateId
                callController.scenarioId = call.scenarioId
                windowModel.attachPracticeCall(callController)
                ready = true
            }
            Loader {
                anchors.fill: parent
                active: practiceCall.ready
                sourceComponent: RoleplayCallView {
                    controller: callController
                    inputLevel: root.recording.inputLevel
                    statusMessage: root.recording.statusMessage
                }
            }
        }
    }
    Component {
        id: feedback360Page
        Feedback360ListView { feedback360Store: root.environment.feedback360Store; selection: windowModel.selection }
    }
    Component {
        id: feedback360CyclePage
        Feedback360DetailView {
            feedback360Store: root.environment.feedback360Store
            selection: windowModel.selection
            cycleId: windowModel.selection.value.id
        }
    }
    Component {
        id: supportPage
        SupportView { objectName: "supportPage" }
    }

    // Alerts of the recording road; dismissing one clears its message.
    AlertDialog {
        id: startAlert
        objectName: "recordingStartAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Recording Didn't Start")
        visible: root.recording.recordingStartErrorMessage.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: root.recording.recordingStartErrorMessage.length > 0 ? root.recording.recordingStartErrorMessage
                : qsTr("The recording could not be started.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: root.recording.recordingStartErrorMessage = ""
    }
    AlertDialog {
        id: stoppedAlert
        objectName: "recordingStoppedAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Recording Stopped")
        visible: root.recording.recordingStoppedMessage.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: root.recording.recordingStoppedMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: root.recording.recordingStoppedMessage = ""
    }

    // A deletion asked for on a meeting's page that failed after the page went home.
    AlertDialog {
        objectName: "meetingDeletionAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Couldn't Delete the Meeting")
        visible: MeetingDeletionAlert.failure.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: MeetingDeletionAlert.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: MeetingDeletionAlert.clear()
    }

    // A practice change that failed after its page had moved on.
    AlertDialog {
        objectName: "practiceAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: PracticeAlert.title
        visible: PracticeAlert.failure.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: PracticeAlert.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: PracticeAlert.clear()
    }

    SettingsSheet {
        objectName: "settingsSheet"
        meetingActivity: root.environment.meetingActivity || null
        profileStore: root.profileStore
        account: root.settingsAccount
        calendars: root.environment.settingsCalendars
        granolaArchive: root.environment.granolaArchive
        visible: windowModel.showSettings
        onClosed: windowModel.showSettings = false
        onSignOutFailed: message => signOutAlert.failure = message
    }

    // A sign-out that could not end the session: the user is still signed in.
    AlertDialog {
        id: signOutAlert
        property string failure
        objectName: "signOutFailedAlert"
        anchors.centerIn: Controls.Overlay.overlay
        modal: true
        title: qsTr("Couldn't Sign Out")
        visible: failure.length > 0
        standardButtons: Controls.Dialog.Ok
        Text {
            text: signOutAlert.failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, 420)
            font: BrandFont.sans(14)
            color: Color.ink
        }
        onClosed: failure = ""
    }
}
