import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The shell every card of the meeting page shares: a header row with the disclosure chevron, the
// symbol and the serif title (the whole free width toggles the card), the section's trailing
// controls, and, only while the card is open, its content 14 points below. A collapsed card does
// not build its content.
Card {
    id: root
    property string symbol
    property string title
    property bool expanded: false
    // The card's body, built only while the card is open.
    property Component content
    // The controls at the trailing end of the header row.
    default property alias trailing: trailingRow.data
    // How long the card's next opening takes, its content growing from nothing to its height,
    // easing in and out; 0 opens it at once. An opening or a closing uses it up.
    property int nextOpeningDuration: 0
    signal toggled()

    onExpandedChanged: {
        if (expanded && nextOpeningDuration > 0) {
            opening.duration = nextOpeningDuration
            opening.restart()
        }
        nextOpeningDuration = 0
    }

    padding: 18
    cornerRadius: 14
    Layout.fillWidth: true

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumHeight: 30
            spacing: 10
            Controls.AbstractButton {
                objectName: "sectionToggle"
                Layout.fillWidth: true
                implicitHeight: 30
                onClicked: root.toggled()
                contentItem: RowLayout {
                    spacing: 10
                    Icon {
                        symbol: "chevron.right"
                        size: 11
                        font.bold: true
                        color: Color.inkSubtle
                        rotation: root.expanded ? 90 : 0
                        Layout.preferredWidth: 12
                        Behavior on rotation { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                    }
                    Icon {
                        symbol: root.symbol
                        size: 14
                        font.weight: Font.Medium
                        color: Color.forest
                        Layout.preferredWidth: 18
                    }
                    Text {
                        objectName: "sectionTitle"
                        text: root.title
                        textFormat: Text.PlainText
                        font: BrandFont.serif(20)
                        color: Color.ink
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                }
            }
            Row {
                id: trailingRow
                objectName: "sectionTrailing"
                spacing: 8
                Layout.alignment: Qt.AlignVCenter
            }
        }
        Item {
            id: reveal
            objectName: "sectionReveal"
            // The share of the content's height shown, below 1 only while the card opens.
            property real revealed: 1
            Layout.fillWidth: true
            Layout.topMargin: content.active ? 14 : 0
            implicitHeight: content.height * revealed
            visible: content.active
            clip: opening.running
            Loader {
                id: content
                objectName: "sectionContent"
                width: parent.width
                active: root.expanded && root.content !== null
                sourceComponent: root.content
            }
            NumberAnimation {
                id: opening
                objectName: "sectionOpening"
                target: reveal
                property: "revealed"
                from: 0
                to: 1
                easing.type: Easing.InOutQuad
            }
        }
    }
}
