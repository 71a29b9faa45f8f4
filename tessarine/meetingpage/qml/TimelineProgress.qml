import QtQuick
import Tessarine

// The played part of the ruler; follows the player's ticks.
Rectangle {
    required property AudioPlayerViewModel audioPlayer
    required property real total
    required property real rulerWidth
    readonly property real fraction: {
        const f = audioPlayer.currentTime / total
        return f >= 0 ? Math.min(f, 1) : 0    // NaN lands at 0
    }
    objectName: "playedPart"
    width: Math.max(fraction * rulerWidth, 0)
    height: 3
    radius: 1.5
    color: Qt.rgba(Color.ink.r, Color.ink.g, Color.ink.b, 0.35)
}
