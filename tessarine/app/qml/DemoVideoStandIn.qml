import QtQuick
import QtQuick.Window
import Tessarine

// The demo panel's place until the demo video arrives: a small movable window whose "End demo"
// (or closing it) finishes the demo onboarding for good.
Window {
    id: panel
    objectName: "demoVideoPanel"
    required property TessarineApp app

    title: "Demo Video"
    width: 480
    height: 600
    visible: app.demoPanelOpen
    color: Color.paperSunken
    flags: Qt.Tool

    onClosing: app.finishDemoOnboarding()

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 16
        PageTitle {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Welcome to Tessarine")
        }
        FilledPillButton {
            objectName: "endDemoButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("End demo")
            onClicked: panel.app.finishDemoOnboarding()
        }
    }
}
