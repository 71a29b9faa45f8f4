import QtQuick
import QtQuick.Templates as T
import Tessarine

// One choice of a chip row: forest when selected, a raised capsule with a strong border otherwise.
T.AbstractButton {
    id: root
    property bool selected: false

    implicitHeight: 28
    implicitWidth: label.implicitWidth + 24
    containmentMask: CapsuleMask { target: root }

    contentItem: Text {
        id: label
        text: root.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: BrandFont.sans(12, root.selected ? Font.Bold : Font.DemiBold)
        color: root.selected ? "white" : Color.inkSoft
    }
    background: Rectangle {
        radius: height / 2
        color: root.selected ? Color.forest : Color.paperRaised
        border.width: root.selected ? 0 : 1
        border.color: Color.hairlineStrong
    }
}
