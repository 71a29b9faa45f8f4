import QtQuick
import QtQuick.Shapes
import Tessarine

// Plays a video of the video service inside the page from a given second: a web view loads a
// small black page holding the service's embed frame. The web view comes from the QtWebEngine
// module; where that module is not installed the player stays a black frame. Each change of the
// id or the second loads the page again (the video starts over). The player fills the size it is
// given; `cornerRadius` rounds its corners over a background of `backdrop`.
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

    color: "black"
    clip: true

    function load() {
        if (!frame) return
        frame.loadHtml(pageText, VideoEmbedPage.baseAddress)
        loads += 1
    }
    onPageTextChanged: load()
    Component.onCompleted: {
        try {
            frame = Qt.createQmlObject(
                "import QtWebEngine\n"
                + "WebEngineView {\n"
                + "  anchors.fill: parent\n"
                + "  settings.fullScreenSupportEnabled: true\n"
                + "  onFullScreenRequested: (request) => request.accept()\n"
                + "}", player, "YouTubeWebFrame")
        } catch (error) {
            frame = null
        }
        load()
    }

    // The corners: the backdrop outside a rounded rectangle, drawn over the web view.
    Shape {
        anchors.fill: parent
        visible: player.cornerRadius > 0
        z: 1
        ShapePath {
            id: corners
            fillColor: player.backdrop
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            readonly property real r: Math.min(player.cornerRadius, player.width / 2, player.height / 2)
            startX: 0; startY: 0
            PathLine { x: player.width; y: 0 }
            PathLine { x: player.width; y: player.height }
            PathLine { x: 0; y: player.height }
            PathLine { x: 0; y: 0 }
            PathMove { x: corners.r; y: 0 }
            PathLine { x: player.width - corners.r; y: 0 }
            PathArc { x: player.width; y: corners.r; radiusX: corners.r; radiusY: corners.r }
            PathLine { x: player.width; y: player.height - corners.r }
            PathArc { x: player.width - corners.r; y: player.height; radiusX: corners.r; radiusY: corners.r }
            PathLine { x: corners.r; y: player.height }
            PathArc { x: 0; y: player.height - corners.r; radiusX: corners.r; radiusY: corners.r }
            PathLine { x: 0; y: corners.r }
            PathArc { x: corners.r; y: 0; radiusX: corners.r; radiusY: corners.r }
        }
    }
}
