import QtQuick
import QtQuick.Layouts
import Tessarine

// The meeting's recording strip at the top edge of the page, on the sunken paper with a hairline
// under it; the page loads and unloads the player itself.
Rectangle {
    id: root
    required property MeetingPageModel page
    color: Color.paperSunken
    implicitHeight: page.audioUrl.toString().length > 0 ? strip.implicitHeight + 17 : 0

    AudioPlayerView {
        id: strip
        objectName: "meetingPlayer"
        visible: root.page.audioUrl.toString().length > 0
        anchors { top: parent.top; topMargin: 8; horizontalCenter: parent.horizontalCenter }
        width: Math.min(parent.width - 64, 1120)
        url: root.page.audioUrl
        vm: root.page.audioPlayer
        loadsOnAppear: false
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: Color.hairline
    }
}
