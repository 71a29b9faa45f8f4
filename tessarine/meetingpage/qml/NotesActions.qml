import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The notes card's header controls: Summarize (with a transcript and no processing problem) and
// Save, drawn faint while there is nothing to save.
Row {
    id: root
    required property MeetingPageModel page
    spacing: 8
    OutlinePillButton {
        objectName: "summarizeButton"
        visible: root.page.values.showsSummarizeButton
        pillStyle: PillStyles.outlineCompact
        enabled: !root.page.state.isRetryingProcessing
        text: root.page.state.isRetryingProcessing ? "" : qsTr("Summarize")
        symbol: root.page.state.isRetryingProcessing ? "" : "text.badge.star"
        onClicked: root.page.deleteRetry.summarize()
        Controls.BusyIndicator {
            anchors.centerIn: parent
            visible: root.page.state.isRetryingProcessing
            running: visible
            implicitWidth: 14
            implicitHeight: 14
        }
    }
    FilledPillButton {
        objectName: "saveNotesButton"
        pillStyle: PillStyles.filledCompact
        text: qsTr("Save")
        symbol: "square.and.arrow.down"
        enabled: root.page.edits.notesSaveEnabled
        opacity: enabled ? 1 : 0.45
        onClicked: root.page.edits.commitNotes()
    }
}
