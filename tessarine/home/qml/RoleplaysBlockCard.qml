import QtQuick
import Tessarine

// Practice scenarios and recorded sessions an answer or insight names.
CoachingCard {
    id: root
    property var roleplays: []
    signal selected(var selection)

    Repeater {
        model: root.roleplays
        CoachingRefRow {
            objectName: "roleplayRow"
            required property var modelData
            symbol: "dumbbell"
            label: modelData.label
            detail: modelData.detail || ""
            destination: ReferenceCardRules.roleplayDestination(modelData.id, modelData.kind || "")
            onSelected: selection => root.selected(selection)
        }
    }
}
