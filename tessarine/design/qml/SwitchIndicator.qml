import QtQuick
import QtQuick.Templates as T
import Tessarine

// The application's switch: a forest-green track when on, a paper knob. Set as a switch's
// indicator with `control` naming that switch; the switch places it.
Rectangle {
    id: root
    required property T.AbstractButton control

    implicitWidth: 38
    implicitHeight: 22
    radius: height / 2
    opacity: control.enabled ? 1 : 0.5
    color: control.checked ? Color.forest : Color.hairlineStrong
    Rectangle {
        x: root.control.checked ? parent.width - width - 2 : 2
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        radius: 9
        color: Color.paperRaised
        Behavior on x { NumberAnimation { duration: 120 } }
    }
}
