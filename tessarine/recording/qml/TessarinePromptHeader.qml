import QtQuick
import Tessarine

// The small brand line at the top of every prompt card.
Row {
    spacing: 6
    Icon {
        symbol: "waveform"
        size: 13
        color: Color.accent
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: "Tessarine"
        font.pixelSize: 12
        font.weight: Font.DemiBold
        font.letterSpacing: 0.2
        color: Color.inkSubtle
        anchors.verticalCenter: parent.verticalCenter
    }
}
