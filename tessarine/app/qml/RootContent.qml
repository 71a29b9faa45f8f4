import QtQuick
import Tessarine

// Exactly one screen at a time, chosen by the application: loading, sign-in, connection error,
// the two onboardings or the main view.
Item {
    id: root
    objectName: "rootContent"
    required property TessarineApp app

    Loader {
        id: screen
        objectName: "rootScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (root.app.rootScreen) {
            case TessarineApp.SignIn: return signIn
            case TessarineApp.ConnectionError: return connectionError
            case TessarineApp.CoachingOnboarding: return coachingOnboarding
            case TessarineApp.PermissionsOnboarding: return permissionsOnboarding
            case TessarineApp.Main: return mainView
            default: return loading
            }
        }
    }

    Component {
        id: loading
        LoadingScreen {}
    }
    Component {
        id: signIn
        AuthView { authStore: root.app.authStore }
    }
    Component {
        id: connectionError
        ConnectionErrorScreen { onRetry: root.app.retryProfileLoad() }
    }
    Component {
        id: coachingOnboarding
        OnboardingStandIn {
            objectName: "coachingOnboarding"
            heading: "Set up your coaching"
            detail: "Tell Tessarine about your goals so its coaching fits you."
            onFinished: root.app.completeCoachingOnboarding("")
        }
    }
    Component {
        id: permissionsOnboarding
        OnboardingStandIn {
            objectName: "permissionsOnboarding"
            heading: "Microphone and system audio"
            detail: "Tessarine records your microphone and the other side of your calls. Everyone in a meeting should know it is being recorded."
            onFinished: root.app.completePermissionsOnboarding()
        }
    }
    Component {
        id: mainView
        MainView {
            appState: root.app.appState
            profileStore: root.app.profileStore
            authStore: root.app.authStore
            Component.onCompleted: root.app.presentDemoOnboardingIfNeeded()
        }
    }
}
