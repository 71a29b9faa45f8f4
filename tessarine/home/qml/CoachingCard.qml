import QtQuick
import Tessarine

// The frame of the reference cards: the heading (only when given, even when empty) over the
// entries, in the card look, at most 460 wide at the leading edge.
Card {
    id: root
    property string heading
    property bool hasHeading: false
    default property alias content: entries.data

    padding: 14
    cornerRadius: 14
    width: parent ? Math.min(460, parent.width) : 460
    implicitWidth: 460

    Column {
        width: root.availableWidth
        spacing: 12
        Text {
            objectName: "cardHeading"
            visible: root.hasHeading
            width: parent.width
            text: root.heading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(15, Font.DemiBold)
            color: Color.ink
        }
        Column {
            id: entries
            width: parent.width
            spacing: 12
        }
    }
}
