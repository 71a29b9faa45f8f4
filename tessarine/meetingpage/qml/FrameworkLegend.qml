import QtQuick
import QtQuick.Layouts
import Tessarine

// The legend under a framework's bar or flow: a cell per part with its name (and, when the cell
// has one, its time), its status and what was said, in equal columns.
GridLayout {
    id: root
    required property var cells  // [{name, time (optional), status, snippet}]
    columnSpacing: 12
    rowSpacing: 12

    Repeater {
        model: root.cells
        delegate: Column {
            required property var modelData
            objectName: "legendCell"
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
            spacing: 4
            Row {
                spacing: 4
                Text {
                    objectName: "legendName"
                    text: modelData.name
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13, Font.Bold)
                    color: Color.ink
                }
                Text {
                    visible: modelData.time !== undefined
                    text: modelData.time || ""
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
            StatusLabel { status: modelData.status }
            Text {
                width: parent.width
                text: modelData.snippet
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.inkMuted
                lineHeightMode: Text.FixedHeight
                lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.4)
            }
        }
    }
}
