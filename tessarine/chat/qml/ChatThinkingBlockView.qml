import QtQuick
import Tessarine

// A thinking block is shown only as the fact that the coach thought: never its text.
Row {
    id: root
    property string text
    visible: text.length > 0
    spacing: 4
    Icon {
        symbol: "brain"
        size: 10
        font.weight: Font.DemiBold
        color: Color.inkSubtle
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        objectName: "thoughtLabel"
        text: "Thought"
        font: BrandFont.sans(12, Font.DemiBold)
        color: Color.inkSubtle
    }
}
