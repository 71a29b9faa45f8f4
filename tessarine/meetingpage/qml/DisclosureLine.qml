import QtQuick
import QtQuick.Templates as T
import Tessarine

// A one-line summary that opens to show more (this item's children). The open state is the
// caller's: it binds `isOpen` and flips it on `toggled`, so a redraw keeps it.
Item {
    id: root
    property string summary
    property bool isOpen: false
    property bool topBorder: true
    default property alias content: holder.data
    signal toggled()

    implicitWidth: Math.max(header.implicitWidth, holder.implicitWidth)
    implicitHeight: column.y + column.implicitHeight

    Rectangle {
        visible: root.topBorder
        width: parent.width
        height: 1
        color: Color.hairline
    }
    Column {
        id: column
        y: root.topBorder ? 6 : 0
        width: parent.width
        spacing: 6

        T.AbstractButton {
            id: header
            objectName: "disclosureHeader"
            implicitWidth: headerRow.implicitWidth
            implicitHeight: headerRow.implicitHeight
            onClicked: root.toggled()
            contentItem: Row {
                id: headerRow
                spacing: 6
                Text {
                    objectName: "disclosureMarker"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.isOpen ? qsTr("▾") : qsTr("▸")
                    textFormat: Text.PlainText
                    font: BrandFont.sans(11)
                    color: Color.inkSubtle
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.summary
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
        }
        // Opens and closes over 0.15 s, easing in and out; content that grows while open
        // follows at once.
        Item {
            id: holder
            objectName: "disclosureContent"
            property real openness: root.isOpen ? 1 : 0
            Behavior on openness { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            visible: root.isOpen || openness > 0
            clip: openness < 1
            width: parent.width
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            height: visible ? implicitHeight * openness : 0
        }
    }
}
