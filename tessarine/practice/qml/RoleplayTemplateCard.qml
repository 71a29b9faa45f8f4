import QtQuick
import QtQuick.Templates as T
import Tessarine

// One built-in template as a card; the whole card is the tap target.
T.AbstractButton {
    id: root
    required property var template
    objectName: "templateCard_" + template.id

    hoverEnabled: true
    padding: 16
    implicitWidth: column.implicitWidth + leftPadding + rightPadding
    implicitHeight: column.implicitHeight + topPadding + bottomPadding

    // The card look as the background: a pane in front would take the clicks.
    background: Rectangle {
        radius: 14
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }
    contentItem: Column {
        id: column
        spacing: 8
        IconTile { symbol: root.template.icon; tileSize: 32; symbolSize: 14 }
        Text {
            width: parent.width
            text: root.template.title
            textFormat: Text.PlainText
            font: BrandFont.sans(15, Font.DemiBold)
            color: Color.ink
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            width: parent.width
            text: root.template.subtitle
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Row {
            width: parent.width
            spacing: 5
            Icon { symbol: "person.fill"; size: 9; color: Color.inkMuted; height: role.height }
            Text {
                id: role
                width: parent.width - 14
                text: root.template.characterRole
                textFormat: Text.PlainText
                font: BrandFont.sans(12)
                color: Color.inkMuted
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
}
