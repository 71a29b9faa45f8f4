import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Window
import QtMultimedia
import Tessarine

// The first-run demo's video beside the main window. The video waits for the user to start it;
// "End demo", or closing the panel, ends the demo and puts the main window back.
Window {
    id: panel
    objectName: "demoVideoPanel"
    required property TessarineApp app
    property Window mainWindow: null
    readonly property alias controller: controller

    title: qsTr("Demo Video")
    width: 480
    height: 600
    color: Color.paperSunken
    flags: Qt.Tool | Qt.WindowTitleHint | Qt.WindowCloseButtonHint

    DemoVideoWindowController {
        id: controller
        onDemoEnded: panel.app.finishDemoOnboarding()
    }
    Component.onCompleted: controller.show(panel, panel.mainWindow)
    // The demo may also end elsewhere (the shell's own finish): the panel then goes too.
    Connections {
        target: panel.app
        function onDemoPanelOpenChanged() { if (!panel.app.demoPanelOpen) panel.hide() }
    }
    onClosing: controller.panelClosed()
    onVisibleChanged: if (!visible) player.pause()

    MediaPlayer {
        id: player
        objectName: "demoPlayer"
        source: controller.videoURL
        videoOutput: video
        audioOutput: AudioOutput {}
    }

    Column {
        anchors.fill: parent
        spacing: 0

        Row {
            id: header
            objectName: "demoHeader"
            x: 16
            topPadding: 12
            bottomPadding: 12
            spacing: 8
            Rectangle { width: 8; height: 8; radius: 4; color: Color.critical; anchors.verticalCenter: parent.verticalCenter }
            PageEyebrow { label: qsTr("Demo Video"); color: Color.critical; anchors.verticalCenter: parent.verticalCenter }
        }

        Item {
            width: parent.width
            height: parent.height - header.height - 72
            Rectangle {
                id: frame
                objectName: "demoVideoFrame"
                // 16:9, as large as the space allows.
                readonly property real fitWidth: Math.min(parent.width - 32, (parent.height - 32) * 16 / 9)
                width: fitWidth
                height: fitWidth * 9 / 16
                anchors.centerIn: parent
                radius: 10
                color: "black"
                clip: true
                VideoOutput { id: video; anchors.fill: parent }
                // Inline controls: play or pause, and how far along.
                Row {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 10 }
                    spacing: 10
                    Controls.AbstractButton {
                        objectName: "demoPlayButton"
                        width: 28; height: 28
                        background: Rectangle { radius: 14; color: Qt.rgba(0, 0, 0, 0.45) }
                        contentItem: Icon {
                            symbol: player.playbackState === MediaPlayer.PlayingState ? "pause.fill" : "play.fill"
                            size: 13; color: "white"
                        }
                        onClicked: player.playbackState === MediaPlayer.PlayingState ? player.pause() : player.play()
                    }
                    BrandSlider {
                        objectName: "demoSeekSlider"
                        width: parent.width - 38
                        anchors.verticalCenter: parent.verticalCenter
                        from: 0
                        to: Math.max(1, player.duration)
                        value: player.position
                        enabled: player.seekable
                        onMoved: player.position = value
                    }
                }
                // The video's own corners are square: the panel's background rounds them.
                CornerCover { anchors.fill: parent; radius: 10; color: Color.paperSunken }
                Rectangle { anchors.fill: parent; radius: 10; color: "transparent"; border.color: Color.hairline }
            }
        }

        Item {
            width: parent.width
            height: 72
            FilledPillButton {
                objectName: "endDemoButton"
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                pillStyle: PillStyles.makeFilled(Color.critical, 40, 16, 14, false)
                symbol: "stop.fill"
                symbolSize: 11
                text: qsTr("End demo")
                onClicked: controller.endDemo()
            }
        }
    }
}
