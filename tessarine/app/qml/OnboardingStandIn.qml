import QtQuick
import Tessarine

// A plain step that stands in for an onboarding flow: what it is about and "Continue", which
// runs the flow's real completion.
Rectangle {
    id: root
    property string heading
    property string detail
    signal finished()
    color: Color.paperSunken

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16

        PageTitle {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.heading
        }
        Text {
            width: parent.width
            text: root.detail
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: BrandFont.sans(14)
            color: Color.inkMuted
        }
        FilledPillButton {
            objectName: "continueButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Continue")
            onClicked: root.finished()
        }
    }
}
