import QtQuick
import QtQuick.Window
import Tessarine

// A frameless window above all others that holds one prompt and takes its size. It takes the
// keyboard when shown, so Return and Escape answer the prompt at once.
Window {
    id: window
    property alias panel: loader.item
    property url panelSource
    property var panelProperties: ({})

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: loader.item ? loader.item.implicitWidth : 340
    height: loader.item ? loader.item.implicitHeight : 140

    Loader {
        id: loader
        focus: true
        Keys.onPressed: event => {
            if (!loader.item) return
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Escape) {
                loader.item.answer(event.key)
                event.accepted = true
            }
        }
        // Dragging the card's background moves the window.
        MouseArea {
            anchors.fill: parent
            z: -1
            property point pressedAt
            onPressed: mouse => pressedAt = Qt.point(mouse.x, mouse.y)
            onPositionChanged: mouse => {
                window.x += mouse.x - pressedAt.x
                window.y += mouse.y - pressedAt.y
            }
        }
    }

    // Swaps in a new prompt (the meeting prompt is rebuilt when reconfigured), its countdown
    // starting afresh.
    function install(source, properties) {
        loader.setSource(source, properties)
    }
}
