import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The one-line transport of a recording: back 15 s, play/pause, forward 15 s, rate menu,
// elapsed time, scrubber, remaining time and volume. It draws its page's player and calls it;
// the page unloads the player, never this view.
RowLayout {
    id: root
    required property url url
    required property AudioPlayerViewModel vm
    property bool loadsOnAppear: true

    readonly property bool loaded: vm.duration !== 0

    spacing: 12

    // Loads when shown, and again whenever the url changes after that.
    property bool shown: false
    Component.onCompleted: {
        shown = true
        if (loadsOnAppear) vm.load(url)
    }
    onUrlChanged: if (shown && loadsOnAppear) vm.load(url)

    component SkipButton: T.AbstractButton {
        id: skip
        property string symbol
        property string help
        enabled: root.loaded
        hoverEnabled: true
        implicitWidth: glyph.implicitWidth
        implicitHeight: glyph.implicitHeight
        Controls.ToolTip.visible: hovered
        Controls.ToolTip.delay: 600
        Controls.ToolTip.text: help
        contentItem: Icon {
            id: glyph
            symbol: skip.symbol
            size: 14
            font.weight: Font.Medium
            color: root.loaded ? Color.inkMuted : Color.inkFaint
        }
    }

    Row {
        spacing: 10
        Layout.alignment: Qt.AlignVCenter
        SkipButton {
            objectName: "backButton"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "gobackward.15"
            help: qsTr("Back 15 seconds")
            onClicked: root.vm.skip(-15)
        }
        RoundPlayButton {
            objectName: "playButton"
            isPlaying: root.vm.isPlaying
            size: 30
            iconSize: 12
            disabled: !root.loaded
            onClicked: root.vm.togglePlayback()
        }
        SkipButton {
            objectName: "forwardButton"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "goforward.15"
            help: qsTr("Forward 15 seconds")
            onClicked: root.vm.skip(15)
        }
    }

    T.AbstractButton {
        id: rateButton
        objectName: "rateButton"
        enabled: root.loaded
        implicitWidth: 36
        implicitHeight: rateText.implicitHeight
        Layout.alignment: Qt.AlignVCenter
        onClicked: rateMenu.popup(rateButton, 0, rateButton.height)
        contentItem: Text {
            id: rateText
            objectName: "rateLabel"
            text: PlayerLabels.rateLabel(root.vm.playbackRate)
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font: BrandFont.sans(12, Font.DemiBold)
            color: root.vm.playbackRate !== 1 ? Color.forest : Color.inkSubtle
        }
        Controls.Menu {
            id: rateMenu
            objectName: "rateMenu"
            Repeater {
                model: root.vm.rates
                Controls.MenuItem {
                    required property real modelData
                    objectName: "rate_" + modelData
                    text: PlayerLabels.rateLabel(modelData)
                        + (Math.abs(modelData - root.vm.playbackRate) < 1e-6 ? "  " + Icons.glyph("checkmark") : "")
                    onTriggered: root.vm.setRate(modelData)
                }
            }
        }
    }

    Text {
        objectName: "elapsedLabel"
        text: PlayerLabels.formatTime(root.vm.currentTime)
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignRight
        font: BrandFont.sans(12)
        color: Color.inkSubtle
        Layout.preferredWidth: 36
        Layout.alignment: Qt.AlignVCenter
    }

    Controls.Slider {
        id: scrubber
        objectName: "scrubber"
        from: 0
        to: Math.max(1, root.vm.duration)
        value: root.vm.currentTime
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        palette.dark: Color.forest
        palette.highlight: Color.forest
        onMoved: {
            root.vm.currentTime = value
            root.vm.seek(value)
        }
    }

    Text {
        objectName: "remainingLabel"
        text: "-" + PlayerLabels.formatTime(Math.max(0, root.vm.duration - root.vm.currentTime))
        textFormat: Text.PlainText
        font: BrandFont.sans(12)
        color: Color.inkSubtle
        Layout.preferredWidth: 40
        Layout.alignment: Qt.AlignVCenter
    }

    Row {
        spacing: 5
        Layout.alignment: Qt.AlignVCenter
        Icon {
            objectName: "speakerSymbol"
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.vm.volume === 0 ? "speaker.slash.fill" : "speaker.wave.2.fill"
            size: 11
            color: Color.inkSubtle
        }
        Controls.Slider {
            objectName: "volumeSlider"
            width: 60
            from: 0
            to: 1
            value: root.vm.volume
            palette.dark: Color.inkSubtle
            palette.highlight: Color.inkSubtle
            onMoved: root.vm.setVolume(value)
        }
    }
}
