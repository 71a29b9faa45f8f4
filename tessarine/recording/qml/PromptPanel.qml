import QtQuick
import QtQuick.Layouts
import Tessarine

// The shared content of the three prompts: title and detail text, an optional extra action on
// the left, and the two closing buttons on the right (secondary answers Escape, primary
// Return). Every text is in the brand sans: the desktop's own interface font (often a wider
// face) would set the prompt apart from the application it speaks for. With `totalSeconds`
// above 0 a countdown runs: one tick per `tickInterval`, the bar fills over the whole
// countdown, and `timedOut` is signalled on the last tick: once, or, with `timeoutRepeats`, on
// every tick after it until the caller closes the prompt.
PromptCard {
    id: panel
    property string title
    property string detail
    property bool hasDetail: detail.length > 0
    property int titleLines: 0      // 0: no limit
    property int detailLines: 2
    property string primaryText
    property string secondaryText
    property string extraText       // empty: no extra button
    property int totalSeconds: 0
    property int tickInterval: 1000
    property int remainingSeconds: totalSeconds
    property bool didTimeout: false
    // The still-recording check-in keeps asking its caller to stop until its prompt is closed.
    property bool timeoutRepeats: false

    signal primary()
    signal secondary()
    signal extra()
    signal timedOut()

    // Keyboard answers, for the window to forward.
    function answer(key) {
        if (key === Qt.Key_Return || key === Qt.Key_Enter) panel.primary()
        else if (key === Qt.Key_Escape) panel.secondary()
    }
    // One countdown step; the timer calls it, tests may too.
    function tick() {
        if (didTimeout && !timeoutRepeats) return
        if (remainingSeconds >= 2) {
            remainingSeconds -= 1
        } else {
            didTimeout = true
            panel.timedOut()
        }
    }

    NumberAnimation on progress {
        running: panel.totalSeconds > 0
        from: 0
        to: 1
        duration: panel.totalSeconds * panel.tickInterval
    }
    Timer {
        objectName: "countdown"
        interval: panel.tickInterval
        repeat: true
        // Stops once the time-out has come (unless it repeats), and with the window closed.
        running: panel.totalSeconds > 0 && (!panel.didTimeout || panel.timeoutRepeats)
                 && (!panel.Window.window || panel.Window.window.visible)
        onTriggered: panel.tick()
    }

    ColumnLayout {
        width: parent.width
        spacing: 12
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                objectName: "promptTitle"
                text: panel.title
                textFormat: Text.PlainText
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
                wrapMode: Text.Wrap
                maximumLineCount: panel.titleLines > 0 ? panel.titleLines : 1000
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "promptDetail"
                visible: panel.hasDetail
                text: panel.detail
                textFormat: Text.PlainText
                font: BrandFont.sans(12)
                color: Color.inkSubtle
                wrapMode: Text.Wrap
                maximumLineCount: panel.detailLines
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            PromptSecondaryButton {
                objectName: "extraButton"
                visible: panel.extraText.length > 0
                text: panel.extraText
                onClicked: panel.extra()
            }
            Item { Layout.fillWidth: true }
            PromptSecondaryButton {
                objectName: "secondaryButton"
                text: panel.secondaryText
                onClicked: panel.secondary()
            }
            PromptPrimaryButton {
                objectName: "primaryButton"
                text: panel.primaryText
                onClicked: panel.primary()
            }
        }
    }
}
