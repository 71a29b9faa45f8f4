import QtQuick
import QtQuick.Templates as T
import Tessarine

// A round play/pause button. It shows `isPlaying` only; a disabled one ignores clicks.
T.AbstractButton {
    id: root
    property bool isPlaying
    property real size: 36
    property real iconSize: 14
    property color fill: Color.ink
    property color foreground: "white"
    property color border: "transparent"   // none
    property bool disabled: false

    enabled: !disabled
    implicitWidth: size
    implicitHeight: size
    containmentMask: CapsuleMask { target: root }

    contentItem: Icon {
        objectName: "playSymbol"
        symbol: root.isPlaying ? "pause.fill" : "play.fill"
        size: root.iconSize
        font.bold: true
        color: root.disabled ? Color.inkSubtle : root.foreground
    }
    background: Rectangle {
        radius: width / 2
        color: root.disabled ? Color.sandDeep : root.fill
        border.color: root.border
        border.width: root.border.a > 0 ? 1 : 0
    }
}
