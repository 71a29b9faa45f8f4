import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The prompt's other actions: muted text on sand, stronger while pressed.
// The controls stay under their namespace: unqualified, their module brings its own `Color`
// helper, which hides the palette and leaves every colour here undefined.
Controls.Button {
    id: control
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    focusPolicy: Qt.NoFocus
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: BrandFont.sans(13, Font.Medium)
        color: Color.inkMuted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: Qt.rgba(Color.sandDeep.r, Color.sandDeep.g, Color.sandDeep.b, control.down ? 0.9 : 0.5)
    }
}
