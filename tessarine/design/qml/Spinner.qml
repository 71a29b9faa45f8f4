import QtQuick
import Tessarine

// The busy mark of the pages: eight dots round a ring, the brightest stepping on ten times a
// second. Only the dots' opacities change, on a timer, so a page that waits redraws a few small
// dots now and then instead of painting an arc into an image every frame (which, under the
// software renderer, holds the main thread while the global pool's threads fill it).
Item {
    id: root
    property bool running: true
    property color color: Color.inkSubtle
    property int step: 0

    implicitWidth: 24
    implicitHeight: 24

    Timer {
        interval: 100
        repeat: true
        running: root.running && root.visible
        onTriggered: root.step = (root.step + 1) % 8
    }

    // The dots exist only while they can be seen: a spinner of a hidden state (most of them on
    // a page's first frame) costs one item, not nine. Their common size is worked out once here,
    // not once a dot.
    readonly property real dotSide: Math.max(2, Math.min(width, height) / 6)
    readonly property real ringRadius: (Math.min(width, height) - dotSide) / 2
    Repeater {
        model: root.running && root.visible ? 8 : 0
        Rectangle {
            required property int index
            width: root.dotSide
            height: root.dotSide
            radius: root.dotSide / 2
            x: root.width / 2 + root.ringRadius * Math.cos(index * Math.PI / 4 - Math.PI / 2) - root.dotSide / 2
            y: root.height / 2 + root.ringRadius * Math.sin(index * Math.PI / 4 - Math.PI / 2) - root.dotSide / 2
            color: root.color
            // The dot the step is on, then the seven behind it, each fainter.
            opacity: 1 - 0.11 * ((root.step - index + 8) % 8)
        }
    }
}
