import QtQuick
import QtQuick.Layouts
import Tessarine

// Stands in for the coaching of a recording that cannot be coached: why, in one sentence, and
// the two ways out the page hands in. A button shows only for an action given.
Item {
    id: root
    // {icon, reasonText} from the page's builders.
    property var info: ({})
    property var deleteAction: null
    property var keepAction: null
    implicitWidth: 720
    implicitHeight: card.implicitHeight + 8

    Rectangle {
        id: card
        objectName: "unanalyzableCard"
        y: 8
        width: Math.min(720, root.width)
        implicitHeight: row.implicitHeight + 40
        radius: 16
        color: Color.paperRaised
        border.width: 1
        border.color: Color.hairline
        RowLayout {
            id: row
            x: 20; y: 20
            width: parent.width - 40
            spacing: 16
            IconTile { objectName: "unanalyzableIcon"; Layout.alignment: Qt.AlignTop; symbol: root.info.icon || "waveform" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: qsTr("This looks like a test recording")
                    wrapMode: Text.Wrap
                    font: MeetingPageStyle.display(20)
                    color: Color.ink
                }
                Text {
                    objectName: "unanalyzableReason"
                    Layout.fillWidth: true
                    text: root.info.reasonText || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(15)
                    color: Color.inkSoft
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("You can delete it, or keep it to read the notes and transcript.")
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
                Row {
                    Layout.topMargin: 8
                    spacing: 10
                    visible: root.deleteAction !== null || root.keepAction !== null
                    FilledPillButton {
                        objectName: "deleteFromCard"
                        visible: root.deleteAction !== null
                        pillStyle: PillStyles.makeFilled(Color.danger, 32, 14, 13, false)
                        text: qsTr("Delete meeting")
                        onClicked: root.deleteAction()
                    }
                    OutlinePillButton {
                        objectName: "keepMeeting"
                        visible: root.keepAction !== null
                        text: qsTr("Keep it")
                        onClicked: root.keepAction()
                    }
                }
            }
        }
    }
}
