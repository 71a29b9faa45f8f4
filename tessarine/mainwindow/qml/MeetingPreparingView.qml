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
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.note
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        Item { width: 1; height: 6 }
        OutlinePillButton {
            objectName: "preparingButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.buttonTitle
            onClicked: root.button()
        }
    }
}
