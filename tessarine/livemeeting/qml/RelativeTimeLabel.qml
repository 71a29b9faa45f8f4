import QtQuick
import Tessarine

// How long ago `since` was ("12s ago", "3 min ago"), redrawn once a second while shown.
Text {
    id: root
    textFormat: Text.PlainText
    property date since
    property date now: new Date()
    // Whole seconds, a future date as 0; minutes above 59 s and no larger unit.
    text: {
        const ms = now.getTime() - since.getTime()
        const s = isNaN(ms) ? 0 : Math.max(0, Math.floor(ms / 1000))
        return s <= 59 ? s + "s ago" : Math.floor(s / 60) + " min ago"
    }
    Timer {
        interval: 1000
        repeat: true
        running: root.visible
        onTriggered: root.now = new Date()
    }
}
