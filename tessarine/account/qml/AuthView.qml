import QtQuick
import Tessarine

// The signed-out screen: the application's name, why to sign in, the Google sign-in button and
// the last sign-in error. Every state comes from the store.
Rectangle {
    id: root
    objectName: "authView"
    required property AuthStore authStore

    color: Color.paperSunken

    function recordScreen() {
        if (visible) AccountViews.screen("Auth")
    }
    Component.onCompleted: recordScreen()
    onVisibleChanged: recordScreen()

    Column {
        id: stack
        objectName: "authStack"
        anchors.centerIn: parent
        width: Math.min(parent.width, 420)
        spacing: 24

        // The application's icon.
        AppIcon {
            objectName: "appIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 96
            height: 96
        }
        PageTitle {
            objectName: "authTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tessarine"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sign in to sync your meetings"
            font: BrandFont.sans(15)
            color: Color.inkSubtle
        }
        FilledPillButton {
            objectName: "signInButton"
            anchors.horizontalCenter: parent.horizontalCenter
            pillStyle: PillStyles.makeFilled(Color.forest, 40, 22, 15, false)
            symbol: "person.badge.key.fill"
            text: "Sign in with Google"
            onClicked: root.authStore.startSignInFromButton()
        }
        Text {
            objectName: "authError"
            visible: root.authStore.errorMessage.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(300, implicitWidth)
            text: root.authStore.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font: BrandFont.sans(13)
            color: Color.critical
        }
    }
}
