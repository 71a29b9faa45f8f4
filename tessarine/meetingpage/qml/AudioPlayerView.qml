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

    // The fixed parts of the row, and whether the volume still leaves the scrubber a usable
    // length; in a narrow place it gives way to the scrubber.
    readonly property real fixedWidth: transport.implicitWidth + rateButton.implicitWidth + 36 + 40
        + 4 * spacing
    readonly property real scrubberAtLeast: 120
    readonly property bool showsVolume: width >= fixedWidth + scrubberAtLeast + spacing + volume.implicitWidth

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
        id: transport
        spacing: 10
        Layout.minimumWidth: implicitWidth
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
        Layout.minimumWidth: 36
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
        Layout.minimumWidth: 36
        Layout.alignment: Qt.AlignVCenter
    }

    BrandSlider {
        id: scrubber
        objectName: "scrubber"
        from: 0
        to: Math.max(1, root.vm.duration)
        value: root.vm.currentTime
        Layout.fillWidth: true
        Layout.minimumWidth: knob * 3
        Layout.alignment: Qt.AlignVCenter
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
        Layout.minimumWidth: 40
        Layout.alignment: Qt.AlignVCenter
    }

    Row {
        id: volume
        objectName: "volumeGroup"
        visible: root.showsVolume
        spacing: 5
        Layout.minimumWidth: implicitWidth
        Layout.alignment: Qt.AlignVCenter
        Icon {
            objectName: "speakerSymbol"
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.vm.volume === 0 ? "speaker.slash.fill" : "speaker.wave.2.fill"
            size: 11
            color: Color.inkSubtle
        }
        BrandSlider {
            objectName: "volumeSlider"
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            knob: 10
            groove: 3
            tint: Color.inkSubtle
            from: 0
            to: 1
            value: root.vm.volume
            onMoved: root.vm.setVolume(value)
        }
    }
}
