import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The form that adds a goal: a focus area, the goal's text and a timeframe. It closes only when
// the store created the goal; otherwise it keeps what the user entered.
Rectangle {
    id: root
    objectName: "newGoalForm"
    required property AboutMeStore store
    property var closeForm: function () {}
    property string path: "ahead"
    property string title: ""
    property int timeframeDays: 30
    property bool busy: false

    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight + 32
    radius: 12
    color: Color.forestTint

    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Column {
            width: parent.width
            spacing: 6
            PageEyebrow { label: "Focus area"; color: Color.forest }
            Flow {
                width: parent.width
                spacing: 6
                Repeater {
                    model: root.store.focusAreas
                    GoalChoiceChip {
                        required property string modelData
                        objectName: "focusChip_" + modelData
                        text: root.store.focusAreaTitle(modelData)
                        selected: root.path === modelData
                        onClicked: root.path = modelData
                    }
                }
            }
        }

        Item {
            width: parent.width
            height: editor.height
            AccountTextEditor {
                id: editor
                objectName: "newGoalEditor"
                width: parent.width
                minimumHeight: 56
                inset: 8
                fill: Color.paperRaised
                font: BrandFont.sans(15)
                color: Color.ink
                text: root.title
                onTextChanged: if (text !== root.title) root.title = text
            }
            Text {
                objectName: "newGoalPlaceholder"
                visible: root.title.length === 0
                x: 13
                y: 16
                text: "What do you want to achieve?"
                font: BrandFont.sans(15)
                color: Color.inkSubtle
            }
        }

        Column {
            spacing: 6
            PageEyebrow { label: "Timeframe"; color: Color.forest }
            Row {
                spacing: 6
                Repeater {
                    model: root.store.timeframeOptions
                    GoalChoiceChip {
                        required property int modelData
                        objectName: "timeframeChip_" + modelData
                        text: modelData + " days"
                        selected: root.timeframeDays === modelData
                        onClicked: root.timeframeDays = modelData
                    }
                }
            }
        }

        Row {
            spacing: 8
            FilledPillButton {
                objectName: "createGoalButton"
                enabled: !root.busy && root.title.trim().length > 0
                pillStyle: PillStyles.filledCompact
                text: root.busy ? "" : "Create goal"
                width: root.busy ? 90 : implicitWidth
                Spinner {
                    anchors.centerIn: parent
                    visible: root.busy
                    running: root.busy
                    width: 16
                    height: 16
                }
                onClicked: {
                    root.busy = true
                    root.store.startAddGoal(root.path, root.title, root.timeframeDays, function (created) {
                        root.busy = false
                        if (created) root.closeForm()
                    })
                }
            }
            OutlinePillButton {
                objectName: "cancelGoalButton"
                enabled: !root.busy
                pillStyle: PillStyles.outlineCompact
                text: "Cancel"
                onClicked: root.closeForm()
            }
        }
    }
}
