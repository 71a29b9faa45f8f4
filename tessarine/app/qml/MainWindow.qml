import QtQuick
import Tessarine

// The one main window: its content is the screen the application's state chooses, with the
// window-overview badge above it. Closing it keeps the application running in the background.
Window {
    id: window
    objectName: "mainWindow"
    required property TessarineApp app

    title: "Tessarine"
    // Wide enough that, beside the sidebar at its usual width, a recording's page has the 960
    // its live brief pane needs.
    width: 1240
    height: 780
    minimumWidth: 420
    minimumHeight: 520
    visible: true
    color: Color.paperSunken

    RootContent {
        anchors.fill: parent
        app: window.app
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
