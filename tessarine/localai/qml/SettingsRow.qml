import QtQuick
import QtQuick.Layouts
import Tessarine

// One row of a settings card: its title (with the "Active" badge when it is the active choice)
// over its lines, and its controls at the trailing edge. Inner names follow the row's own:
// "<row>Title", "<row>Badge".
Item {
    id: row
    property string title
    property color titleColor: Color.ink
    property bool active: false
    default property alias details: info.data
    property alias action: actionSlot.data

    implicitHeight: line.implicitHeight + 26

    RowLayout {
        id: line
        anchors { left: parent.left; right: parent.right; leftMargin: 18; rightMargin: 18
                  verticalCenter: parent.verticalCenter }
        spacing: 12
        ColumnLayout {
            id: info
            Layout.fillWidth: true
            spacing: 2
            Row {
                spacing: 6
                Text {
                    objectName: row.objectName + "Title"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    textFormat: Text.PlainText
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: row.titleColor
                }
                SettingsActiveBadge {
                    objectName: row.objectName + "Badge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.active
                }
            }
        }
        // The flexible space: the details take what is left, so it stays at its least.
        Item { implicitWidth: 0 }
        Row {
            id: actionSlot
            Layout.alignment: Qt.AlignVCenter
            spacing: 8
        }
    }
}
