import QtQuick
import QtQuick.Window
import Tessarine

// The recording pill: level bars over the application's mark, on a translucent paper capsule.
// Every mouse event goes to the controller, which tells a click from a vertical drag.
Window {
    id: hud
    objectName: "recorderHUD"
    required property AppState appState
    required property RecorderHUDWindowController controller

    width: 48
    height: 80
    color: "transparent"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus

    // The shadow: black at 7 %, blurred over 8 points, a little left and below. The capsule is
    // drawn out of sight and only its shadow is moved into the panel, so the shadow does not
    // darken the translucent pill from underneath. Painted once; nothing here animates.
    Canvas {
        id: shadow
        objectName: "hudShadow"
        readonly property real blur: 8
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const away = width + 2 * blur
            ctx.shadowColor = Qt.rgba(0, 0, 0, 0.07)
            ctx.shadowBlur = blur
            ctx.shadowOffsetX = away - 2
            ctx.shadowOffsetY = 2
            ctx.fillStyle = "black"
            ctx.beginPath()
            ctx.roundedRect(pill.x - away, pill.y, pill.width, pill.height, pill.radius, pill.radius)
            ctx.fill()
        }
    }
    Rectangle {
        id: pill
        objectName: "hudPill"
        anchors.centerIn: parent
        width: 32
        height: 62
        radius: 10
        color: Qt.rgba(Color.paperSunken.r, Color.paperSunken.g, Color.paperSunken.b, 0.92)
        border.width: 0.5
        border.color: Qt.rgba(Color.inkFaint.r, Color.inkFaint.g, Color.inkFaint.b, 0.3)

        Column {
            anchors.centerIn: parent
            spacing: 6
            WaveformView {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 16
                height: 20
                level: hud.appState.inputLevel
                recordingStartTime: hud.appState.recordingStartTime
            }
            AppIcon {
                objectName: "hudAppIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 20
                height: 20
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => hud.controller.pressed(mapToGlobal(mouse.x, mouse.y))
        onPositionChanged: (mouse) => hud.controller.moved(mapToGlobal(mouse.x, mouse.y))
        onReleased: hud.controller.released()
    }
}
