import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The job picker sheet while the page asks for it; a pick links the job, Cancel closes.
Item {
    id: host
    required property var sections
    required property var page
    Controls.Popup {
    id: root
    readonly property var sections: host.sections
    readonly property var page: host.page

    objectName: "jobPickerPopup"
    parent: host.Window.contentItem
    anchors.centerIn: parent
    modal: true
    padding: 0
    visible: page.showJobPicker
    closePolicy: Controls.Popup.CloseOnEscape
    onClosed: if (page.showJobPicker) page.closeJobPicker()
    contentItem: JobPickerSheet {
        jobs: root.sections.pickerJobs
        onSelected: id => root.page.linkJob(id)
        onCancelled: root.page.closeJobPicker()
    }
}
}
