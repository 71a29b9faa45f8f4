import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The trailing control of a coaching card's header: nothing, a small spinner with a short text
// while the card's run goes on, or a compact filled pill with a symbol.
Item {
    id: root
    property bool running: false
    property string runningText
    property string buttonText   // empty: no button
    property string symbol
    // The feature cannot run for this meeting: the button looks disabled but still answers a
    // click, with the alert that says why.
    property bool unavailable: false
    signal triggered()

    implicitWidth: running ? progress.implicitWidth : (button.visible ? button.implicitWidth : 0)
    implicitHeight: running ? progress.implicitHeight : (button.visible ? button.implicitHeight : 0)

    Row {
        id: progress
        objectName: "actionProgress"
        visible: root.running
        spacing: 6
        Controls.BusyIndicator {
            running: root.running
            implicitWidth: 16
            implicitHeight: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "actionProgressText"
            text: root.runningText
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    FilledPillButton {
        id: button
        objectName: "actionButton"
        visible: !root.running && root.buttonText.length > 0
        pillStyle: PillStyles.filledCompact
        symbol: root.symbol
        text: root.buttonText
        opacity: PillStyles.disabledOpacity(!root.unavailable)
        onClicked: root.triggered()
    }
}
