import QtQuick
import Tessarine

// Up to four equal cells, each naming one assessed block with its pill.
Rectangle {
    id: root
    required property var cells

    implicitHeight: row.implicitHeight + 28
    radius: 12
    color: Color.paperSunken
    border.color: Color.hairline
    border.width: 1

    Row {
        id: row
        x: 8
        y: 14
        width: root.width - 16
        Repeater {
            model: root.cells
            Column {
                id: cell
                objectName: "stripCell"
                required property var modelData
                width: row.width / Math.max(1, root.cells.length)
                spacing: 4
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 4
                    width: Math.min(implicitWidth, cell.width - 8)
                    Icon {
                        visible: cell.modelData.symbol.length > 0
                        symbol: cell.modelData.symbol
                        size: 13
                        color: Color.inkMuted
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "stripTitle"
                        width: Math.min(implicitWidth, cell.width - 28)
                        text: cell.modelData.title
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: 13 * 0.7
                        minimumPixelSize: Math.floor(13 * 0.7)
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Color.inkMuted
                    }
                }
                TagPill {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: cell.modelData.pill.text
                    foreground: cell.modelData.pill.foreground
                    background: cell.modelData.pill.background
                }
            }
        }
    }
}
