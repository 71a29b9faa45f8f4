import QtQuick
import QtQuick.Window
import Tessarine

// Three level bars; their colour warns after one hour of recording and again after one and a
// half. The clock behind the colour moves every 30 seconds.
Row {
    id: root
    property real level: 0
    property date recordingStartTime
    property date now: new Date()

    readonly property real amplitude: level > 0.01 ? Math.pow(level, 0.45) : 0
    readonly property color barColor: {
        const start = recordingStartTime.getTime()
        if (isNaN(start)) return Color.forest
        const elapsed = (now.getTime() - start) / 1000
        return elapsed >= 5400 ? Color.critical : elapsed >= 3600 ? Color.warning : Color.forest
    }

    spacing: 2.5
    Repeater {
        model: [0.6, 1.0, 0.5]
        Rectangle {
            objectName: "waveformBar" + index
            required property real modelData
            required property int index
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: root.amplitude > 0 ? root.amplitude * modelData * 18 + 2 : 2
            radius: 1.5
            color: root.barColor
            opacity: 0.85
        }
    }
    // Only while the bars are on screen: the HUD's window stays made between recordings, and
    // its clock is read afresh when it comes back.
    Timer {
        objectName: "waveformTick"
        interval: 30000
        repeat: true
        running: root.visible && root.Window.visibility !== Window.Hidden
        triggeredOnStart: true
        onTriggered: root.now = new Date()
    }
}
