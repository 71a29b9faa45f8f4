import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The prompt's default action: white on the accent colour, a little darker while pressed.
// The controls stay under their namespace: unqualified, their module brings its own `Color`
// helper, which hides the palette and leaves every colour here undefined.
Controls.Button {
    id: control
    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    focusPolicy: Qt.NoFocus
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: BrandFont.sans(13, Font.DemiBold)
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: Color.accent
        opacity: control.down ? 0.82 : 1
    }
}
