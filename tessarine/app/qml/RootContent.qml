import QtQuick
import Tessarine

// Exactly one screen at a time, chosen by the application: loading, sign-in, connection error,
// the two onboardings or the main view.
Item {
    id: root
    objectName: "rootContent"
    required property TessarineApp app
    readonly property int shown: app.rootScreen

    // The screen on show: null until the first one is made.
    readonly property Item shownScreen: current ? current.item : null
    property Loader current: null
    // The routed screen is over a moment in coming: the loading screen takes the window.
    property bool waiting: false

    // Every screen but the loading one is read from its file in the background when it is
    // routed to, so the first frame waits neither for the other screens nor for the controls
    // and templates they import. Until the next one is ready the previous screen stays (not
    // taking input), and the loading screen comes only when that takes longer than a moment:
    // a quick change never flashes it.
    function load(url, properties) {
        const next = current === first ? second : first
        next.source = ""
        patience.restart()
        if (url !== "") next.setSource(url, properties)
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
            load("../../onboarding/qml/CoachingOnboardingView.qml", {})
            break
        case TessarineApp.PermissionsOnboarding:
            load("../../onboarding/qml/PermissionsOnboardingView.qml", {
                "permissions": app.appState.permissions
            })
            break
        case TessarineApp.Main:
            load("../../mainwindow/qml/MainView.qml", {
                "profileStore": app.profileStore,
                "settingsAccount": app.settingsAccount,
                "environment": app.services.environment
            })
            break
        default:
            // The loading route: nothing to make, the loading screen after the moment.
            load("", {})
        }
    }
    // The loader that was made last takes over; the one it replaces lets its screen go.
    function present(loader) {
        if (loader.status !== Loader.Ready || loader === current) return
        const previous = current
        current = loader
        patience.stop()
        waiting = false
        if (previous) previous.source = ""
        switch (shown) {
        case TessarineApp.ConnectionError:
            loader.item.retry.connect(app.retryProfileLoad)
            break
        case TessarineApp.CoachingOnboarding:
            loader.item.completed.connect(app.completeCoachingOnboarding)
            break
        case TessarineApp.PermissionsOnboarding:
            loader.item.finished.connect(app.completePermissionsOnboarding)
            break
        case TessarineApp.Main:
            app.presentDemoOnboardingIfNeeded()
            break
        }
    }
    // The first screen is made once the window has shown its first frame (the loading screen):
    // the frame waits for nothing, and the screen's compiling does not compete with it.
    onShownChanged: if (app.firstFrameShown) show()
    Component.onCompleted: if (app.firstFrameShown) show()
    Connections {
        target: root.app
        function onMainWindowFirstFrameShown() { root.show() }
    }

    Timer {
        id: patience
        interval: 150
        onTriggered: root.waiting = true
    }

    LoadingScreen {
        anchors.fill: parent
        paper: Color.paperSunken
        ink: Color.inkMuted
        labelFont: BrandFont.sans(13)
        // The label comes after the first frame, which draws no text (the fonts are read beside
        // the launch; the frame waits for neither).
        labelled: root.app.firstFrameShown
        visible: !root.current || root.waiting
    }

    Loader {
        id: first
        objectName: "firstScreen"
        asynchronous: true
        anchors.fill: parent
        anchors.bottomMargin: setUpNotice.room
        visible: root.current === first && !root.waiting
        enabled: visible && !patience.running
        onStatusChanged: root.present(first)
    }
    Loader {
        id: second
        objectName: "secondScreen"
        asynchronous: true
        anchors.fill: parent
        anchors.bottomMargin: setUpNotice.room
        visible: root.current === second && !root.waiting
        enabled: visible && !patience.running
        onStatusChanged: root.present(second)
    }

    // The first launch's unasked set-up of the on-device model, told over whichever screen is
    // up (the sign-in screen at a first launch) and stoppable there. Made only while it runs:
    // its button draws with the controls, which a launch does not load.
    Loader {
        id: setUpNotice
        objectName: "onDeviceSetupNoticeLoader"
        readonly property bool wanted: root.app.modelManager.autoSetupRunning
        // The screens end above it while it is told: laid over them it hid their own controls
        // (a set-up step's last choice, its buttons at the bottom).
        readonly property real room: item && wanted ? height + 2 * anchors.bottomMargin : 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(560, parent.width - 32)
        height: item ? item.implicitHeight : 0
        function follow() {
            if (wanted && status === Loader.Null)
                setSource("../../localai/qml/OnDeviceSetupNotice.qml",
                          {"manager": root.app.modelManager})
            else if (!wanted)
                source = ""
        }
        onWantedChanged: follow()
        Component.onCompleted: follow()
    }
}
