import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// A meeting whose processing failed: its note, the step that runs again ("Transcribe again" or
// "Summarize again", a spinner while it runs) and a dismiss button (off while it runs).
Rectangle {
    id: root
    property string note
    property bool transcribe: false
    property bool retrying: false
    signal retry()
    signal dismiss()

    implicitHeight: Math.max(noteText.implicitHeight, action.height) + 24
    radius: 12
    color: Color.amberTint
    border.color: Qt.rgba(Color.amber.r, Color.amber.g, Color.amber.b, 0.25)
    border.width: 1

    Icon {
        id: warning
        x: 16
        y: 12 + 1
        symbol: "exclamationmark.triangle"
        size: 13
        color: Color.warning
    }
    Text {
        id: noteText
        objectName: "bannerNote"
        x: warning.x + warning.width + 12
        y: 12
        width: action.x - x - 12
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.note
        font: BrandFont.sans(14)
        color: Color.inkSoft
    }
    Item {
        id: action
        x: dismissButton.x - width - 12
        y: 12
        width: root.retrying ? spinner.width : retryButton.implicitWidth
        height: retryButton.implicitHeight
        Controls.BusyIndicator {
            id: spinner
            objectName: "bannerSpinner"
            visible: root.retrying
            running: visible
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
        }
        OutlinePillButton {
            id: retryButton
            objectName: "bannerRetry"
            visible: !root.retrying
            pillStyle: PillStyles.outlineCompact
            text: root.transcribe ? qsTr("Transcribe again") : qsTr("Summarize again")
            onClicked: root.retry()
        }
    }
    T.AbstractButton {
        id: dismissButton
        objectName: "bannerDismiss"
        x: root.width - width - 16
        y: 12 + 4
        width: 18
        height: 18
        enabled: !root.retrying
        hoverEnabled: true
        T.ToolTip.visible: hovered
        T.ToolTip.text: qsTr("Dismiss")
        onClicked: root.dismiss()
        contentItem: Icon { symbol: "xmark"; size: 11; font.weight: Font.DemiBold; color: Color.inkSubtle }
    }
}
