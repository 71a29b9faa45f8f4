import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A borderless symbol button of the page's headers, with its hover help.
Controls.AbstractButton {
    id: root
    property string symbol
    property real symbolSize: 13
    property color symbolColor: Color.inkSubtle
    property bool symbolBold: false
    property string tooltip

    implicitWidth: 26
    implicitHeight: 26
    hoverEnabled: true
    Accessible.name: tooltip
    contentItem: Icon {
        symbol: root.symbol
        size: root.symbolSize
        font.bold: root.symbolBold
        color: root.symbolColor
        opacity: root.enabled ? 1 : 0.45
    }
    Controls.ToolTip.visible: hovered && tooltip.length > 0
    Controls.ToolTip.text: tooltip
    Controls.ToolTip.delay: 600
}
