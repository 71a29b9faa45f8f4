import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// "Delete this meeting?", shown while `shown`: Delete confirms; Cancel, or closing it some other
// way while it is still asked for, cancels. The meeting page and the meetings list both ask with it.
Controls.Dialog {
    id: root
    property bool shown: false
    signal confirmed()
    signal cancelled()
    objectName: "deleteConfirmation"
    modal: true
    anchors.centerIn: Controls.Overlay.overlay
    title: qsTr("Delete this meeting?")
    visible: shown
    closePolicy: Controls.Popup.CloseOnEscape
    onClosed: if (shown) root.cancelled()
    Text {
        text: qsTr("This will permanently remove the recording and all data.")
        font: BrandFont.sans(13)
        color: Color.inkMuted
        wrapMode: Text.Wrap
    }
    footer: Row {
        spacing: 8
        padding: 12
        layoutDirection: Qt.RightToLeft
        FilledPillButton {
            objectName: "confirmDelete"
            pillStyle: PillStyles.filledDestructive
            text: qsTr("Delete")
            onClicked: root.confirmed()
        }
        OutlinePillButton {
            objectName: "cancelDelete"
            text: qsTr("Cancel")
            onClicked: root.cancelled()
        }
    }
}
