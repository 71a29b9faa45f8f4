import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The look the page's floating cards share: a raised sheet with a hairline edge and a soft
// shadow, and a header row with a round close button.
Item {
    id: root
    property string title
    property string note
    default property alias content: body.data
    property alias footer: footerSlot.data
    // Cards with a header row of their own put it here; the title row then gives way.
    property alias headerItems: customHeader.data
    property bool standardHeader: true
    signal close()

    // Black at 10 %, blurred over 18 points, 6 down; its middle lies under the opaque sheet.
    SoftShadow {
        objectName: "floatingCardShadow"
        y: 6
        width: sheet.width
        height: sheet.height
        radius: 18
        blur: 18
        color: Qt.rgba(0, 0, 0, 0.1)
        hollow: true
    }
    Rectangle {
        id: sheet
        anchors.fill: parent
        radius: 18
        color: Color.paperRaised
        border.color: Color.hairline
        clip: true

        Item {
            id: customHeader
            visible: !root.standardHeader
            x: 16; y: 14
            width: parent.width - 32
            height: 30
        }
        Row {
            id: header
            visible: root.standardHeader
            x: 16; y: 14
            width: parent.width - 32
            height: 30
            spacing: 10
            Controls.AbstractButton {
                objectName: "cardCloseButton"
                width: 28; height: 28
                background: Rectangle { radius: 14; color: Color.sand }
                contentItem: Icon { symbol: "chevron.down"; size: 14; color: Color.inkMuted }
                BrandToolTip {
                    visible: parent.hovered
                    text: qsTr("Hide")
                }
                onClicked: root.close()
                Keys.onEscapePressed: root.close()
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                font: BrandFont.sans(14, Font.DemiBold)
                color: Color.ink
            }
        }
        Item {
            id: body
            anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 14
                      bottom: footerSlot.top }
            Text {
                visible: root.note.length > 0
                anchors.centerIn: parent
                text: root.note
                textFormat: Text.PlainText
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }
        }
        Item {
            id: footerSlot
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: childrenRect.height
        }
    }
}
