import QtQuick
import Tessarine

// The small brand line at the top of every prompt card: the application's mark, the whistle,
// tinted in the accent colour as a template image shows it, then the name.
Row {
    spacing: 6
    WhistleMark {
        objectName: "promptMark"
        size: 13
        color: Color.accent
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        text: "Tessarine"
        font: BrandFont.tracked(BrandFont.sans(12, Font.DemiBold), 0.2)
        color: Color.inkSubtle
        anchors.verticalCenter: parent.verticalCenter
    }
}
