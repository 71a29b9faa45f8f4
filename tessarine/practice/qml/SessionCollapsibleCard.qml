import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// A card whose header opens and closes its content; the accessory sits at the header's right.
// The chevron turns to point down while the card is open.
Card {
    id: root
    property string title
    property bool isExpanded: false
    property Component content
    default property alias accessory: accessoryRow.data
    signal toggled()

    padding: 18

    ColumnLayout {
        width: parent.width
        spacing: 14
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Controls.AbstractButton {
                objectName: "cardToggle"
                Layout.fillWidth: true
                implicitHeight: headRow.implicitHeight
                hoverEnabled: true
                onClicked: root.toggled()
                background: null
                contentItem: RowLayout {
                    id: headRow
                    spacing: 10
                    Icon {
                        objectName: "cardChevron"
                        Layout.preferredWidth: 12
                        symbol: "chevron.right"
                        size: 11
                        font.weight: Font.Bold
                        color: Color.inkSubtle
                        rotation: root.isExpanded ? 90 : 0
                        Behavior on rotation {
                            NumberAnimation { duration: 180; easing.type: Easing.InOutQuad }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        font: BrandFont.sans(17, Font.DemiBold)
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
