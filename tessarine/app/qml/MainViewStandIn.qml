import QtQuick
import Tessarine

// The signed-in, onboarded window until the main view with its sidebar takes this place: the
// status of the recording road and what the tray starts and stops, the active playbook's map
// card, and the coach chat as the window's chat destination.
Rectangle {
    id: root
    objectName: "mainView"
    required property AppState appState
    color: Color.paperSunken

    // The window's one chat store and one playbook store, reset when the user signs out.
    ChatWorkspace { id: workspace }
    SelectionBinding { id: windowSelection }
    readonly property bool showsChat: windowSelection.kind === SidebarKind.Chat

    Row {
        id: destinations
        objectName: "destinations"
        x: 32
        y: 16
        spacing: 8
        OutlinePillButton {
            objectName: "homeDestination"
            text: qsTr("Home")
            symbol: "house"
            onClicked: windowSelection.value = Selection.of(SidebarKind.Home)
        }
        OutlinePillButton {
            objectName: "chatDestination"
            text: qsTr("Coach chat")
            symbol: "bubble.left.and.bubble.right"
            onClicked: windowSelection.value = Selection.of(SidebarKind.Chat)
        }
    }

    Flickable {
        objectName: "homeContent"
        visible: !root.showsChat
        anchors.fill: parent
        anchors.topMargin: destinations.y + destinations.height
        contentHeight: home.implicitHeight + 64
        clip: true

        Column {
            id: home
            x: 32
            y: 16
            width: Math.min(parent.width - 64, 1120)
            spacing: 12

            PageTitle { text: qsTr("Meetings") }
            Text {
                objectName: "recordingState"
                text: root.appState.isRecording ? qsTr("Recording…")
                    : root.appState.isStartingRecording ? qsTr("Starting recording…")
                    : qsTr("Start a recording here or from the tray menu.")
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            FilledPillButton {
                objectName: "recordButton"
                text: root.appState.isRecording ? qsTr("Stop Recording") : qsTr("Start Recording")
                enabled: !root.appState.isStartingRecording && !root.appState.isProcessingMeeting
                onClicked: root.appState.isRecording ? root.appState.stopRecordingFromWindow()
                                                     : root.appState.startRecordingFromWindow()
            }
            Text {
                objectName: "meetingCount"
                text: qsTr("%n saved meeting(s)", "", root.appState.savedMeetingCount)
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Text {
                objectName: "statusLine"
                visible: text.length > 0
                text: root.appState.statusMessage
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }

            Text {
                objectName: "playbookLoading"
                visible: workspace.playbookStore.isLoading
                text: qsTr("Loading your playbook…")
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Text {
                objectName: "playbookError"
                visible: workspace.playbookStore.errorMessage.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: workspace.playbookStore.errorMessage
                font: BrandFont.sans(13)
                color: Color.critical
            }
            PlaybookMapCard {
                objectName: "homePlaybookCard"
                visible: workspace.playbookStore.hasActivePlaybook
                width: parent.width
                // Rebuilt from the playbook and the time whenever the playbook changes.
                snapshot: workspace.playbookStore.hasActivePlaybook
                    ? workspace.playbookStore.cardSnapshot() : undefined
                cardStyle: "home"
                hasOpenAction: true
                onOpened: {
                    workspace.openActivePlaybookConversation()
                    windowSelection.value = Selection.of(SidebarKind.Chat)
                }
            }
        }
    }

    Loader {
        objectName: "chatDestinationPage"
        active: root.showsChat
        anchors.fill: parent
        anchors.topMargin: destinations.y + destinations.height + 8
        sourceComponent: ChatView {
            chatStore: workspace.chatStore
            selection: windowSelection
        }
    }

    Component.onCompleted: {
        root.appState.mainViewDidStart()
        workspace.playbookStore.startFetch(true)
        if (workspace.chatStore.conversations.count === 0)
            workspace.chatStore.startFetchConversations()
    }
}
