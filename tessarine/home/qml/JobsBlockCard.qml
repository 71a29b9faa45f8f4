import QtQuick
import Tessarine

// Jobs an answer or insight names.
CoachingCard {
    id: root
    property var jobs: []
    signal selected(var selection)

    Repeater {
        model: root.jobs
        CoachingRefRow {
            objectName: "jobRow"
            required property var modelData
            symbol: "briefcase"
            label: modelData.label
            detail: modelData.detail || ""
            destination: ReferenceCardRules.jobDestination(modelData.id)
            onSelected: selection => root.selected(selection)
        }
    }
}
