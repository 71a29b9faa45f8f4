import QtQuick
import Tessarine

// One permission of the permissions step: its icon, name and use, then "Ready" when granted or
// the button that asks for it.
Item {
    id: root
    required property permissionRow row
    signal actionClicked()

    implicitHeight: line.implicitHeight + 28
    width: parent ? parent.width : implicitWidth

    Row {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Icon {
            objectName: "permissionIcon"
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            symbol: root.row.icon
            size: 17
            color: root.row.isGranted ? Color.success : Color.inkSubtle
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - 28 - trailing.width - 2 * line.spacing
            spacing: 2
            Text {
                objectName: "permissionTitle"
                width: parent.width
                text: root.row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Text {
                objectName: "permissionDescription"
                width: parent.width
                text: root.row.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        Item {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            width: root.row.isGranted ? readyPill.width : actionButton.implicitWidth
            height: Math.max(readyPill.height, actionButton.implicitHeight)

            Rectangle {
                id: readyPill
                objectName: "readyPill"
                visible: root.row.isGranted
                anchors.verticalCenter: parent.verticalCenter
                width: readyLabel.implicitWidth + 20
                height: 24
                radius: height / 2
                color: Color.positiveTint
                Row {
                    id: readyLabel
                    anchors.centerIn: parent
                    spacing: 5
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "checkmark.circle.fill"
                        size: 11
                        color: Color.positive
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Ready")
                        font: BrandFont.sans(12, Font.Medium)
                        color: Color.positive
                    }
                }
            }
            OutlinePillButton {
                id: actionButton
                objectName: "permissionAction"
                visible: !root.row.isGranted
                anchors.verticalCenter: parent.verticalCenter
                pillStyle: PillStyles.outlineCompact
                text: root.row.actionLabel
                onClicked: root.actionClicked()
            }
        }
    }
}
