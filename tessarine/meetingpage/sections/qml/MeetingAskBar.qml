import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The ask bar with the meeting's suggested questions, and the local chat sheet it leads to for a
// meeting kept only on this computer.
Item {
    id: root
    required property var sections
    required property var page
    property var links: null
    property var connections: null

    implicitHeight: bar.implicitHeight
    visible: sections.showsChatBar

    MeetingChatBar {
        id: bar
        objectName: "meetingChatBar"
        width: root.width
        suggestions: root.sections.chatSuggestions
        onAsked: question => root.sections.askAboutMeeting(question)
    }

    Controls.Popup {
        id: sheetPopup
        objectName: "localChatPopup"
        parent: Controls.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        // The sheet draws its own rounded background; a narrow window narrows the sheet.
        width: Math.min(implicitWidth, parent ? parent.width - 32 : implicitWidth)
        background: Item {}
        visible: root.page.state.localChatPrompt.question !== undefined
        closePolicy: Controls.Popup.CloseOnEscape
        onClosed: root.sections.closeLocalChat()
        contentItem: Loader {
            // A new sheet for every question, also the same one asked twice.
            property int serial: root.sections.localChatSerial
            onSerialChanged: { active = false; active = true }
            active: sheetPopup.visible
            sourceComponent: LocalMeetingChatSheet {
                objectName: "localChatSheet"
                meetingTitle: root.page.state.localChatPrompt.meetingTitle || ""
                dateText: root.page.state.localChatPrompt.meetingDate || ""
                question: root.page.state.localChatPrompt.question || ""
                links: root.links
                connections: root.connections
                onClosed: sheetPopup.close()
            }
        }
    }
}
