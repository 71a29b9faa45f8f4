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
    visible: page.jobs.showJobPicker
    closePolicy: Controls.Popup.CloseOnEscape
    onClosed: if (page.jobs.showJobPicker) page.jobs.closeJobPicker()
    contentItem: JobPickerSheet {
        jobs: root.sections.pickerJobs
        onSelected: id => root.page.jobs.linkJob(id)
        onCancelled: root.page.jobs.closeJobPicker()
    }
}
}
