import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// "Delete this meeting?": Delete goes home at once and then deletes; Cancel, Escape or a click
// outside close it and change nothing.
Controls.Dialog {
    id: root
    required property MeetingPageModel page
    objectName: "deleteConfirmation"
    modal: true
    anchors.centerIn: Controls.Overlay.overlay
    title: qsTr("Delete this meeting?")
    visible: page.showDeleteConfirmation
    closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
    onClosed: if (page.showDeleteConfirmation) page.cancelDelete()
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
            onClicked: root.page.confirmDelete()
        }
        OutlinePillButton {
            objectName: "cancelDelete"
            text: qsTr("Cancel")
            onClicked: root.page.cancelDelete()
        }
    }
}
