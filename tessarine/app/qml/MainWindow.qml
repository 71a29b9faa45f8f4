import QtQuick

// The one main window: its content is the screen the application's state chooses, with the
// window-overview badge above it. Closing it keeps the application running in the background.
//
// The window itself uses Qt Quick's own types only: its first frame is the loading screen, and
// it is drawn before the application's QML module (whose hundreds of types take milliseconds to
// register) is read. The content comes once that frame is shown, over the same loading screen.
Window {
    id: window
    objectName: "mainWindow"
    // The application (TessarineApp): untyped, as naming its type would import the module.
    required property QtObject app

    title: "Tessarine"
    // Wide enough that, beside the sidebar at its usual width, a recording's page has the 960
    // its live brief pane needs.
    width: 1240
    height: 780
    minimumWidth: 420
    minimumHeight: 520
    visible: true
    color: app.palette.paperSunken

    // What the content's own loading screen draws at its start, until the content is made; it
    // stands still, so the content's turning spinner takes over from the same place.
    LoadingScreen {
        anchors.fill: parent
        paper: window.app.palette.paperSunken
        ink: window.app.palette.inkMuted
        labelled: false
        turning: false
        visible: content.status !== Loader.Ready
    }

    // Made at once when asked (its file was read beside the first frame): the routed screen,
    // which the content reads in the background, starts without waiting for a turn of the
    // incubator.
    Loader {
        id: content
        anchors.fill: parent
        function make() {
            if (status === Loader.Null)
                setSource("RootContent.qml", {"app": window.app})
        }
        Component.onCompleted: if (window.app.firstFrameShown) make()
        Connections {
            target: window.app
            function onMainWindowFirstFrameShown() { content.make() }
        }
    }

    // Read from its file the first time the overview opens, and kept from then on.
    Loader {
        id: missionControlBadge
        anchors.fill: parent
        active: false
        source: "MissionControlBadge.qml"
        opacity: window.app.missionControl.isActive ? 1 : 0
        visible: opacity > 0
        onVisibleChanged: if (visible) active = true
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InQuad } }
    }

    Shortcut {
        sequences: [StandardKey.Quit]
        context: Qt.ApplicationShortcut
        onActivated: window.app.requestQuit()
    }
    Shortcut {
        sequence: "Ctrl+Alt+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.app.requestQuitCompletely()
    }

    // The demo panel is read from its file the first time it opens (it draws with the controls,
    // which the first frame does without) and kept from then on.
    Loader {
        id: demoPanel
        function open() {
            if (window.app.demoPanelOpen && status === Loader.Null)
                setSource("qrc:/qt/qml/Tessarine/onboarding/qml/DemoVideoPanel.qml",
                          {"app": window.app, "mainWindow": window})
        }
        Component.onCompleted: open()
        Connections {
            target: window.app
            function onDemoPanelOpenChanged() { demoPanel.open() }
        }
    }
}
