import QtQuick
import Tessarine

// Exactly one screen at a time, chosen by the application: loading, sign-in, connection error,
// the two onboardings or the main view.
Item {
    id: root
    objectName: "rootContent"
    required property TessarineApp app
    readonly property int shown: app.rootScreen

    // Every screen but the loading one is read from its file in the background when it is
    // shown, and the loading screen stays until it is ready: the first frame waits neither for
    // the other screens nor for the controls and templates they import.
    function load(url, properties) {
        screen.source = ""
        screen.setSource(url, properties)
    }
    function show() {
        switch (shown) {
        case TessarineApp.SignIn:
            load("../../account/qml/AuthView.qml", {"authStore": app.authStore})
            break
        case TessarineApp.ConnectionError:
            load("ConnectionErrorScreen.qml", {})
            break
        case TessarineApp.CoachingOnboarding:
            load("OnboardingStandIn.qml", {
                "objectName": "coachingOnboarding",
                "heading": "Set up your coaching",
                "detail": "Tell Tessarine about your goals so its coaching fits you."
            })
            break
        case TessarineApp.PermissionsOnboarding:
            load("OnboardingStandIn.qml", {
                "objectName": "permissionsOnboarding",
                "heading": "Microphone and system audio",
                "detail": "Tessarine records your microphone and the other side of your calls. Everyone in a meeting should know it is being recorded."
            })
            break
        case TessarineApp.Main:
            load("../../mainwindow/qml/MainView.qml", {
                "appState": app.appState,
                "profileStore": app.profileStore,
                "authStore": app.authStore
            })
            break
        default:
            screen.source = ""
        }
    }
    onShownChanged: show()
    Component.onCompleted: show()

    LoadingScreen {
        anchors.fill: parent
        visible: screen.status !== Loader.Ready
    }

    Loader {
        id: screen
        objectName: "rootScreen"
        asynchronous: true
        anchors.fill: parent
        onLoaded: {
            switch (root.shown) {
            case TessarineApp.ConnectionError:
                item.retry.connect(root.app.retryProfileLoad)
                break
            case TessarineApp.CoachingOnboarding:
                item.finished.connect(() => root.app.completeCoachingOnboarding(""))
                break
            case TessarineApp.PermissionsOnboarding:
                item.finished.connect(root.app.completePermissionsOnboarding)
                break
            case TessarineApp.Main:
                root.app.presentDemoOnboardingIfNeeded()
                break
            }
        }
    }
}
