import QtQuick
import QtQuick.Templates as T
import Tessarine

// One practice or job reference: a tile, the label and its detail, and a chevron. The whole row
// takes the click; without a destination it is disabled.
T.AbstractButton {
    id: root
    property string symbol
    property string label
    property string detail
    property var destination: null
    signal selected(var selection)

    enabled: destination !== null && destination !== undefined
    width: parent ? parent.width : implicitWidth
    padding: 10
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 20
    onClicked: root.selected(root.destination)

    background: Rectangle {
        radius: 10
        color: Color.paperSunken
        border.color: Color.hairline
        border.width: 1
    }
    contentItem: Row {
        id: row
        spacing: 8
        IconTile {
            symbol: root.symbol
            tileSize: 30
            symbolSize: 13
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: row.width - 30 - 8 - 8 - chevron.width - 8
            spacing: 2
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "refLabel"
                width: parent.width
                text: root.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14, Font.DemiBold)
                color: Color.forest
            }
            Text {
                objectName: "refDetail"
                visible: root.detail.length > 0
                width: parent.width
                text: root.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        Icon {
            id: chevron
            symbol: "chevron.right"
            size: 10
            font.weight: Font.DemiBold
            color: Color.inkFaint
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
