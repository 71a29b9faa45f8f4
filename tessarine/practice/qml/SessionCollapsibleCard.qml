import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// A card whose header opens and closes its content; the accessory sits at the header's right.
Card {
    id: root
    property string title
    property bool isExpanded: false
    property Component content
    default property alias accessory: accessoryRow.data
    signal toggled()

    ColumnLayout {
        width: parent.width
        spacing: 14
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Controls.AbstractButton {
                objectName: "cardToggle"
                Layout.fillWidth: true
                implicitHeight: headRow.implicitHeight
                hoverEnabled: true
                onClicked: root.toggled()
                background: null
                contentItem: RowLayout {
                    id: headRow
                    spacing: 8
                    Icon { symbol: root.isExpanded ? "chevron.down" : "chevron.right"; size: 11; color: Color.inkSubtle }
                    Text {
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        font: BrandFont.sans(15, Font.DemiBold)
                        color: Color.ink
                    }
                }
            }
            Row { id: accessoryRow; spacing: 6 }
        }
        Loader {
            objectName: "cardContent"
            Layout.fillWidth: true
            active: root.isExpanded
            visible: active
            sourceComponent: root.content
        }
    }
}
