import QtQuick
import QtQuick.Window

// Minutes and seconds since `since` ("62:05" after an hour and two minutes), every second.
Text {
    id: root
    textFormat: Text.PlainText
    property date since
    property date now: new Date()

    text: {
        const ms = now.getTime() - since.getTime()
        const elapsed = isNaN(ms) ? 0 : Math.max(0, Math.floor(ms / 1000))
        const seconds = elapsed % 60
        return Math.floor(elapsed / 60) + ":" + (seconds < 10 ? "0" : "") + seconds
    }
    // Only while the clock is on screen; it is read afresh when it comes back.
    Timer {
        objectName: "elapsedTick"
        interval: 1000
        repeat: true
        running: root.visible && root.Window.visibility !== Window.Hidden
        onTriggered: root.now = new Date()
        // Coming back on screen, the label reads the clock at once rather than a second late.
        onRunningChanged: if (running) root.now = new Date()
    }
}
