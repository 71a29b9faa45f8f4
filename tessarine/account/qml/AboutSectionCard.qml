import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A collapsible card of the about-me page: a header button (tile, title, accessory, disclosure
// glyph) and, while open, a divider and the body.
Rectangle {
    id: root
    property string title
    property string icon
    property bool isExpanded: false
    property var toggle: function () {}
    property real bodySpacing: 12
    default property alias content: body.data
    property alias accessory: accessoryHolder.data

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight
    radius: 14
    color: Color.paperRaised
    border.color: Color.hairline
    border.width: 1
    clip: true

    Column {
        id: column
        width: parent.width

        Controls.AbstractButton {
            id: header
            objectName: "sectionHeader_" + root.title
            width: parent.width
            implicitHeight: headerRow.implicitHeight + 28
            onClicked: root.toggle()
            background: Item {}
            contentItem: Item {}
            Row {
                id: headerRow
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 40
                spacing: 12
                IconTile {
                    id: tile
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: root.icon
                    tileSize: 32
                    symbolSize: 15
                }
                Text {
                    id: titleText
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.title
                    textFormat: Text.PlainText
                    font: BrandFont.serif(20)
                    color: Color.ink
                }
                Item {
                    height: 1
                    width: Math.max(0, headerRow.width - tile.width - titleText.implicitWidth
                                    - accessoryHolder.width - glyph.width - 4 * headerRow.spacing)
                }
                Item {
                    id: accessoryHolder
                    anchors.verticalCenter: parent.verticalCenter
                    width: childrenRect.width
                    height: childrenRect.height
                }
                Text {
                    id: glyph
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    text: root.isExpanded ? "▾" : "›"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font: BrandFont.sans(15)
                    color: Color.inkSubtle
                }
            }
        }
        RowDivider {
            visible: bodyHolder.visible
        }
        // Opens and closes with the toggle (0.18 s, ease in and out); a body that grows while
        // open (a goal added, an editor's text) follows at once.
        Item {
            id: bodyHolder
            objectName: "sectionBody_" + root.title
            property real openness: root.isExpanded ? 1 : 0
            Behavior on openness { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
            visible: openness > 0
            clip: openness < 1
            width: parent.width
            height: visible ? (body.implicitHeight + 40) * openness : 0
            Column {
                id: body
                x: 20
                y: 20
                width: parent.width - 40
                spacing: root.bodySpacing
            }
        }
    }
}
