import QtQuick
import QtQuick.Layouts

// A long list made a chunk at a time: the first chunk with the view, one more each frame after,
// so a list far longer than any analysis writes never holds up a frame. `ranges` are the
// builder's [[from, to], ...]; `chunk` is made once per range and reads its `from` and `to` from
// its parent (the chunk's loader).
Repeater {
    id: root
    objectName: "chunks"
    required property var ranges
    property Component chunk
    // Chunks as wide as the list's parent (one under another), else as wide as they are.
    property bool fill: true
    property int made: 1

    model: ranges
    // A new list starts again from its first chunk.
    onRangesChanged: made = 1
    delegate: Loader {
        required property var modelData
        required property int index
        readonly property int from: modelData[0]
        readonly property int to: modelData[1]
        objectName: "chunk"
        Layout.fillWidth: root.fill
        width: root.fill ? (parent ? parent.width : 0) : implicitWidth
        active: index < root.made
        visible: active
        sourceComponent: root.chunk
    }

    property Timer next: Timer {
        interval: 16
        repeat: true
        running: root.made < root.count
        onTriggered: root.made++
    }
}
