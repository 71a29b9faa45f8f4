import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// A meeting whose coaching is being prepared: a spinner, its title, the current stage, a note and
// one button.
Item {
    id: root
    objectName: "meetingPreparingView"
    property string title
    property string stage
    property string note
    property string buttonTitle
    signal button()

    Column {
        anchors.centerIn: parent
        width: Math.min(520, root.width) - 64
        spacing: 14
        Spinner {
            running: root.visible
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            objectName: "preparingTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title.length > 0 ? root.title : qsTr("Your meeting")
            textFormat: Text.PlainText
            font: BrandFont.serif(26)
            color: Color.ink
        }
        Text {
            objectName: "preparingStage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.stage + "…"
            textFormat: Text.PlainText
            font: BrandFont.sans(15)
            color: Color.inkMuted
        }
        Text {
            objectName: "preparingNote"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.note
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        // The button stands 6 points further down than the column's spacing.
        Item {
            width: parent.width
            height: preparingButton.height + 6
            OutlinePillButton {
                id: preparingButton
                objectName: "preparingButton"
                y: 6
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.buttonTitle
                onClicked: root.button()
            }
        }
    }
}
