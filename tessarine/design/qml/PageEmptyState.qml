import QtQuick
import Tessarine

// The empty page: a title, a message wrapped within 420 and an action, in the middle of the page.
Item {
    id: root
    property string title
    property string message
    default property alias action: actionHolder.data
    readonly property alias messageItem: messageText

    implicitWidth: 420
    implicitHeight: column.implicitHeight
    anchors.fill: parent

    Column {
        id: column
        anchors.centerIn: parent
        width: Math.min(420, root.width)
        spacing: 10

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            textFormat: Text.PlainText
            font: BrandFont.serif(24)
            color: Color.ink
        }
        Text {
            id: messageText
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.message
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
        Item {
            width: parent.width
            height: actionHolder.childrenRect.height + 6
            Item {
                id: actionHolder
                y: 6
                x: (parent.width - childrenRect.width) / 2
                width: childrenRect.width
                height: childrenRect.height
            }
        }
    }
}
