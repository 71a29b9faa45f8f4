import QtQuick
import Tessarine

// The legend under a framework's bar or flow: a cell per part with its name (and, when the cell
// has one, its time), its status and what was said, in equal columns (no more than there are
// cells), each cell as wide as its column from the start so that its text wraps once.
Grid {
    id: root
    required property var cells  // [{name, time (optional), status, snippet}]
    columnSpacing: 12
    rowSpacing: 12
    readonly property int used: Math.max(1, Math.min(columns, cells.length))
    readonly property real cellWidth: Math.max(0, (width - (used - 1) * columnSpacing) / used)

    Repeater {
        model: root.cells
        delegate: Column {
            required property var modelData
            objectName: "legendCell"
            width: root.cellWidth
            spacing: 4
            Row {
                spacing: 4
                Text {
                    objectName: "legendName"
                    text: modelData.name
                    textFormat: Text.PlainText
                    font: FrameworkDiagrams.sans13Bold
                    color: Color.ink
                }
                Text {
                    visible: modelData.time !== undefined
                    text: modelData.time || ""
                    textFormat: Text.PlainText
                    font: FrameworkDiagrams.sans13
                    color: Color.inkSubtle
                }
            }
            StatusLabel { status: modelData.status }
            Text {
                width: parent.width
                text: modelData.snippet
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: FrameworkDiagrams.sans12
                color: Color.inkMuted
                lineHeightMode: Text.FixedHeight
                lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.4)
            }
        }
    }
}
