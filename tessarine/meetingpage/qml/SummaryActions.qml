import QtQuick
import Tessarine

// The summary card's header controls: Save while editing (faint while the text is unchanged),
// otherwise edit and copy (the stored Markdown source, never the partial text).
Row {
    id: root
    required property MeetingPageModel page
    // Edit was pressed; the edit begins right after.
    signal editPressed()
    spacing: 4
    FilledPillButton {
        objectName: "saveSummaryButton"
        visible: root.page.edits.isEditingSummary
        pillStyle: PillStyles.filledCompact
        text: qsTr("Save")
        symbol: "square.and.arrow.down"
        enabled: root.page.edits.summarySaveEnabled
        opacity: enabled ? 1 : 0.45
        onClicked: root.page.edits.commitSummary()
    }
    PageIconButton {
        objectName: "editSummary"
        visible: !root.page.edits.isEditingSummary
        symbol: "pencil"
        tooltip: qsTr("Edit summary")
        onClicked: {
            root.editPressed()
            root.page.edits.beginSummaryEdit()
        }
    }
    PageIconButton {
        objectName: "copySummary"
        visible: !root.page.edits.isEditingSummary
        symbol: "doc.on.doc"
        tooltip: qsTr("Copy summary")
        onClicked: root.page.edits.copySummary()
    }
}
