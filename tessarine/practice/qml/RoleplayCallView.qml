import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The live practice call: connecting, the call itself (REC badge, clock, microphone meter, the
// agent's avatar and the scenario), processing after "End practice", or the failure with
// "Try again". The host hands in a controller set up with the call's services.
Rectangle {
    id: root
    objectName: "roleplayCallView"
    required property RoleplayCallController controller
    property real inputLevel: 0
    property string statusMessage: ""
    // 0 to 1 and back, eased over 2 s each way while the call runs: the REC dot and the agent's
    // rings breathe with it.
    property real pulse: 0

    color: Color.paperSunken

    Component.onCompleted: controller.start()
    Component.onDestruction: controller.leave()

    SequentialAnimation on pulse {
        objectName: "pulseAnimation"
        running: root.controller.phase === "active"
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 2000; easing.type: Easing.InOutSine }
        NumberAnimation { from: 1; to: 0; duration: 2000; easing.type: Easing.InOutSine }
    }

    ColumnLayout {
        objectName: "connectingLayout"
        visible: root.controller.phase === "connecting"
        // A layout that comes with a new phase fades in.
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        anchors.centerIn: parent
        spacing: 16
        Spinner { Layout.alignment: Qt.AlignHCenter; running: parent.visible; scale: 1.2 }
        Text { Layout.alignment: Qt.AlignHCenter; text: qsTr("Connecting…"); font: BrandFont.serif(24); color: Color.ink }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Setting up your practice session")
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
    }

    ColumnLayout {
        objectName: "failedLayout"
        visible: root.controller.phase === "ready"
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        spacing: 16
        Icon { Layout.alignment: Qt.AlignHCenter; symbol: "exclamationmark.triangle"; size: 30; color: Color.critical }
        Text { Layout.alignment: Qt.AlignHCenter; text: qsTr("Connection Failed"); font: BrandFont.serif(24); color: Color.ink }
        Text {
            objectName: "callError"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            visible: root.controller.errorMessage.length > 0
            text: root.controller.errorMessage
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            color: Color.inkSubtle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        FilledPillButton {
            objectName: "tryAgainCall"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            pillStyle: PillStyles.filledStandard
            symbol: "arrow.clockwise"
            text: qsTr("Try again")
            onClicked: root.controller.start()
        }
    }

    Item {
        objectName: "callLayout"
        visible: root.controller.phase === "active"
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        anchors.fill: parent

        RowLayout {
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 32; rightMargin: 32; topMargin: 20 }
            spacing: 12
            Rectangle {
                objectName: "recBadge"
                implicitWidth: recRow.implicitWidth + 24
                implicitHeight: 26
                radius: 13
                color: Color.dangerTint
                Row {
                    id: recRow
                    anchors.centerIn: parent
                    spacing: 6
                    Rectangle {
                        objectName: "recDot"
                        width: 7; height: 7; radius: 3.5
                        anchors.verticalCenter: parent.verticalCenter
                        color: Color.critical
                        opacity: 0.4 + 0.6 * root.pulse
                    }
                    Text { text: "REC"; font: BrandFont.tracked(BrandFont.sans(11, Font.Bold), 1.2); color: Color.critical }
                }
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: clock.implicitWidth + 24
                implicitHeight: 26
                radius: 13
                color: Color.paperRaised
                border.color: Color.hairline
                Text {
                    id: clock
                    objectName: "callClock"
                    anchors.centerIn: parent
                    text: root.controller.elapsedText
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13, Font.DemiBold)
                    color: Color.inkSoft
                }
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                objectName: "micMeter"
                readonly property bool live: root.controller.meterLive(root.inputLevel)
                implicitWidth: meterRow.implicitWidth + 24
                implicitHeight: 26
                radius: 13
                color: Color.paperRaised
                border.color: Color.hairline
                Row {
                    id: meterRow
                    anchors.centerIn: parent
                    spacing: 3
                    Icon { symbol: "mic.fill"; size: 11; color: parent.parent.live ? Color.accent : Color.inkFaint }
                    Row {
                        spacing: 1.5
                        height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        Repeater {
                            model: root.controller.bars(root.inputLevel)
                            Rectangle {
                                required property var modelData
                                width: 2
                                radius: 1
                                height: modelData
                                anchors.verticalCenter: parent.verticalCenter
                                color: meterRow.parent.live ? Color.accent : Qt.alpha(Color.inkFaint, 0.3)
                                Behavior on height { NumberAnimation { duration: 80; easing.type: Easing.OutQuad } }
                            }
                        }
                    }
                }
            }
        }

        ColumnLayout {
            anchors.centerIn: parent
            spacing: 28
            Item {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 140
                implicitHeight: 140
                Rectangle {
                    visible: root.controller.agentConnected
                    anchors.centerIn: parent
                    width: 140; height: 140; radius: 70
                    color: "transparent"
                    border.width: 1.5
                    border.color: Qt.alpha(Color.accent, 0.08)
                    scale: 0.95 + 0.15 * root.pulse
                }
                Rectangle {
                    visible: root.controller.agentConnected
                    anchors.centerIn: parent
                    width: 120; height: 120; radius: 60
                    color: "transparent"
                    border.width: 1.5
                    border.color: Qt.alpha(Color.accent, 0.15)
                    scale: 0.97 + 0.08 * root.pulse
                }
                // The disc's glow while the agent is there: accent at 15 %, blurred over 20 points.
                SoftShadow {
                    objectName: "agentGlow"
                    visible: root.controller.agentConnected
                    anchors.centerIn: parent
                    width: 96
                    height: 96
                    radius: 48
                    blur: 20
                    color: Qt.alpha(Color.accent, 0.15)
                }
                Rectangle {
                    objectName: "agentAvatar"
                    anchors.centerIn: parent
                    width: 96; height: 96; radius: 48
                    gradient: Gradient {
                        GradientStop { position: 0; color: root.controller.agentConnected ? Qt.alpha(Color.accent, 0.15) : Color.sand }
                        GradientStop { position: 1; color: root.controller.agentConnected ? Qt.alpha(Color.accent, 0.05) : Color.sandDeep }
                    }
                    border.width: 1.5
                    border.color: root.controller.agentConnected ? Qt.alpha(Color.accent, 0.3) : Qt.alpha(Color.inkFaint, 0.2)
                    Icon {
                        id: agentSymbol
                        objectName: "agentSymbol"
                        anchors.centerIn: parent
                        symbol: root.controller.agentConnected ? "waveform" : "ellipsis"
                        size: 28
                        color: root.controller.agentConnected ? Color.accent : Color.inkSubtle
                        // The waveform keeps moving while the agent is there.
                        SequentialAnimation on opacity {
                            running: root.controller.agentConnected && root.controller.phase === "active"
                            loops: Animation.Infinite
                            onRunningChanged: if (!running) agentSymbol.opacity = 1
                            NumberAnimation { to: 0.45; duration: 600; easing.type: Easing.InOutSine }
                            NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutSine }
                        }
                    }
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6
                Text { textFormat: Text.PlainText; objectName: "agentName"; Layout.alignment: Qt.AlignHCenter; text: root.controller.agentName; font: BrandFont.serif(24); color: Color.ink }
                Text {
                    objectName: "agentState"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.controller.agentConnected ? qsTr("Listening") : qsTr("Connecting…")
                    textFormat: Text.PlainText
                    font: BrandFont.sans(14, Font.DemiBold)
                    color: root.controller.agentConnected ? Color.accent : Color.inkSubtle
                }
            }
            // The scenario: as wide as its text, at most 360, wrapping and scrolling beyond.
            Rectangle {
                id: scenarioFrame
                objectName: "scenarioFrame"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Math.min(360, Math.ceil(scenarioWidth.implicitWidth)) + 32
                implicitHeight: Math.min(48, scenario.implicitHeight) + 16
                radius: 12
                color: Color.paperRaised
                border.color: Color.hairline
                Text {
                    id: scenarioWidth
                    visible: false
                    text: scenario.text
                    font: scenario.font
                    textFormat: Text.PlainText
                }
                Controls.ScrollView {
                    id: scenarioScroll
                    anchors.fill: parent
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    // Scrolls up and down only: the text wraps at the viewport's width, so a short
                    // title is centred in what the card shows rather than in a wider, clipped line.
                    contentWidth: availableWidth
                    contentHeight: scenario.height
                    Controls.ScrollBar.horizontal.policy: Controls.ScrollBar.AlwaysOff
                    Text {
                        id: scenario
                        objectName: "scenarioCard"
                        width: scenarioScroll.availableWidth
                        text: root.controller.scenarioText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: Color.inkMuted
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        FilledPillButton {
            objectName: "endPractice"
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 36 }
            pillStyle: PillStyles.makeFilled(Color.critical, 44, 24, 15, false)
            width: Math.max(150, implicitWidth)
            symbol: "phone.down.fill"
            text: qsTr("End practice")
            onClicked: root.controller.endCall()
        }
    }

    ColumnLayout {
        objectName: "processingLayout"
        visible: root.controller.phase === "processing"
        opacity: visible ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        spacing: 16
        Spinner { Layout.alignment: Qt.AlignHCenter; running: parent.visible; scale: 1.2 }
        Text { Layout.alignment: Qt.AlignHCenter; text: qsTr("Processing your practice session"); font: BrandFont.serif(24); color: Color.ink }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 400
            text: qsTr("Transcribing and saving your session. Analysis will begin once the recording is saved.")
            font: BrandFont.sans(14)
            color: Color.inkSubtle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            visible: root.statusMessage.length > 0
            text: root.statusMessage
            textFormat: Text.PlainText
            font: BrandFont.sans(12)
            color: Color.inkFaint
        }
    }
}
