import QtQuick
import QtQuick.Templates as T
import Tessarine

// The card look: padding, a raised fill with a 1-point hairline border, rounded corners. The
// content (one child) is not clipped.
T.Pane {
    id: root
    property real cornerRadius: 14

    padding: 20
    implicitWidth: Math.max(implicitBackgroundWidth, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, contentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: root.cornerRadius
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }
}
