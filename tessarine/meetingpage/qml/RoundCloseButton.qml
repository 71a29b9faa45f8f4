import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// A small round "×" that collapses a panel.
T.AbstractButton {
    id: root
    implicitWidth: 30
    implicitHeight: 30
    hoverEnabled: true
    // What the button does where it sits: a panel collapses, a sheet closes.
    property string help: qsTr("Collapse")
    Accessible.name: help
    Controls.ToolTip.visible: hovered
    Controls.ToolTip.delay: 600
    Controls.ToolTip.text: help
    containmentMask: CapsuleMask { target: root }

    contentItem: Text {
        text: qsTr("×")
        font: BrandFont.sans(15)
        color: Color.inkMuted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: width / 2
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }
}
