import QtQuick
import Tessarine

// Plays a video of the video service inside the page from a given second: a web view loads a
// small black page holding the service's embed frame. The web view comes from the QtWebEngine
// module, imported only here when the first player is made, so a launch loads none of it; where
// the module is missing, or no usable video host is set, the player stays a black frame. The
// page is loaded when the view is made and again when the id or the second changes (the video
// starts over), never on a mere redraw, so a playing video keeps playing. The player fills the
// size it is given; `cornerRadius` rounds its corners over a background of `backdrop`.
Rectangle {
    id: player
    objectName: "youTubePlayer"
    property string videoID
    property int startSeconds: 0
    property real cornerRadius: 0
    property color backdrop: "transparent"
    readonly property string pageText: VideoEmbedPage.pageText(videoID, startSeconds)
    readonly property bool hasWebView: frame !== null
    property var frame: null
    property int loads: 0
    // While the video is full screen its web view fills the window, which goes full screen too.
    property bool fullScreen: false
    property int visibilityBefore: Window.Windowed

    color: "black"
    clip: true

    function load() {
        if (!frame || pageText === "") return
        frame.loadHtml(pageText, VideoEmbedPage.baseAddress)
        loads += 1
    }
    onPageTextChanged: load()
    onFullScreenChanged: {
        const window = player.Window.window
        if (!frame || !window) return
        if (fullScreen) {
            visibilityBefore = window.visibility
            frame.parent = window.contentItem
            frame.z = 1000
            window.showFullScreen()
        } else {
            frame.parent = player
            frame.z = 0
            window.visibility = visibilityBefore
        }
    }
    Component.onCompleted: {
        // No inspector is attached: web inspection stays off unless the developer tools are
        // asked for from outside (QTWEBENGINE_REMOTE_DEBUGGING).
        try {
            frame = Qt.createQmlObject(
                "import QtWebEngine\n"
                + "WebEngineView {\n"
                + "  anchors.fill: parent\n"
                + "  settings.fullScreenSupportEnabled: true\n"
                + "}", player, "YouTubeWebFrame")
        } catch (error) {
            frame = null
        }
        load()
    }
    Connections {
        target: player.frame
        ignoreUnknownSignals: true
        function onFullScreenRequested(request) {
            request.accept()
            player.fullScreen = request.toggleOn
        }
    }
    Component.onDestruction: if (fullScreen && Window.window) Window.window.visibility = visibilityBefore

    // The corners: the backdrop outside a rounded rectangle, drawn over the web view.
    CornerCover {
        anchors.fill: parent
        z: 1
        radius: player.cornerRadius
        color: player.backdrop
    }
}
