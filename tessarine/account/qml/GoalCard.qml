import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// One goal: the full card (editable while active), or a one-line row for a goal that is not
// active until it is opened. Actions go to the store; its message shows in the page's bar.
Item {
    id: root
    required property var goal
    required property AboutMeStore store
    property string title: goal.title
    property bool busy: false
    property bool expanded: false

    readonly property bool isActive: goal.status === "active"
    readonly property bool compact: !isActive && !expanded
    readonly property string trimmedTitle: title.trim()
    readonly property string storedTitle: goal.title

    // A new stored title (a save, a reload) replaces the edited one while the full card shows.
    onStoredTitleChanged: if (!compact) title = storedTitle

    implicitHeight: compact ? compactRow.implicitHeight : fullCard.implicitHeight
    width: parent ? parent.width : implicitWidth

    function run(action) {
        busy = true
        action(function () { root.busy = false })
    }

    // The folded row.
    Controls.AbstractButton {
        id: compactRow
        objectName: "goalCompactRow"
        visible: root.compact
        width: root.width
        implicitHeight: rowContent.implicitHeight + 20
        onClicked: root.expanded = true
        background: Rectangle {
            radius: 10
            color: Color.paperSunken
            border.color: Color.hairline
            border.width: 1
        }
        contentItem: Item {}
        Row {
            id: rowContent
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28
            spacing: 10
            TagPill {
                id: compactStatus
                objectName: "goalStatusPill"
                anchors.verticalCenter: parent.verticalCenter
                text: AccountViews.capitalized(root.goal.status)
                foreground: Color.inkSubtle
                background: Color.sand
            }
            Text {
                objectName: "goalCompactTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - compactStatus.width - chevron.width - 2 * parent.spacing
                text: root.goal.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            Text {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                text: "›"
                font: BrandFont.sans(15)
                color: Color.inkSubtle
            }
        }
    }

    // The full card.
    Rectangle {
        id: fullCard
        objectName: "goalFullCard"
        visible: !root.compact
        width: root.width
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 12
        color: root.isActive ? Color.forestTint : Color.paperSunken
        border.width: root.isActive ? 0 : 1
        border.color: Color.hairline

        Column {
            id: cardColumn
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10

            Item {
                width: parent.width
                height: headerRow.implicitHeight
                Row {
                    id: headerRow
                    // What the collapse button leaves; the timeframe line gives way first.
                    width: parent.width - (collapseButton.visible ? collapseButton.width + 8 : 0)
                    spacing: 8
                    TagPill {
                        id: focusPill
                        objectName: "goalFocusPill"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.goal.focusAreaTitle
                        foreground: root.isActive ? Color.forest : Color.inkMuted
                        background: root.isActive ? Color.paperRaised : Color.sand
                    }
                    Text {
                        objectName: "goalTimeframe"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, Math.min(implicitWidth, headerRow.width - focusPill.width
                                        - (fullStatusPill.visible ? fullStatusPill.width + headerRow.spacing : 0)
                                        - headerRow.spacing))
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: root.goal.timeframeDays + "-day goal · started "
                              + AccountViews.abbreviatedDate(root.goal.createdAt)
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                    TagPill {
                        id: fullStatusPill
                        objectName: "goalFullStatusPill"
                        visible: !root.isActive
                        anchors.verticalCenter: parent.verticalCenter
                        text: AccountViews.capitalized(root.goal.status)
                        foreground: Color.inkSubtle
                        background: Color.sand
                    }
                }
                Controls.AbstractButton {
                    id: collapseButton
                    objectName: "goalCollapseButton"
                    visible: !root.isActive
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    onClicked: root.expanded = false
                    Controls.ToolTip.visible: hovered
                    Controls.ToolTip.text: "Collapse"
                    contentItem: Icon {
                        symbol: "chevron.up"
                        size: 12
                        color: Color.inkSubtle
                    }
                    background: Item {}
                }
            }

            AccountTextEditor {
                objectName: "goalTitleEditor"
                visible: root.isActive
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
                objectName: "goalReadOnlyTitle"
                visible: !root.isActive
                width: parent.width
                text: root.goal.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(15)
                color: Color.inkMuted
            }

            Row {
                spacing: 8
                FilledPillButton {
                    objectName: "goalSaveButton"
                    visible: root.isActive && root.trimmedTitle !== root.goal.title
                    enabled: !root.busy && root.trimmedTitle.length > 0
                    pillStyle: PillStyles.filledCompact
                    text: "Save"
                    onClicked: root.run(function (finish) {
                        root.store.startUpdateGoalTitle(root.goal.id, root.title, finish)
                    })
                }
                OutlinePillButton {
                    objectName: "goalCompleteButton"
                    visible: root.isActive
                    enabled: !root.busy
                    pillStyle: PillStyles.outlineCompact
                    symbol: "checkmark"
                    text: "Mark complete"
                    onClicked: root.run(function (finish) {
                        root.store.startSetGoalStatus(root.goal.id, "completed", finish)
                    })
                }
                OutlinePillButton {
                    objectName: "goalReactivateButton"
                    visible: !root.isActive
                    enabled: !root.busy
                    pillStyle: PillStyles.outlineCompact
                    symbol: "arrow.counterclockwise"
                    text: "Reactivate"
                    onClicked: root.run(function (finish) {
                        root.store.startSetGoalStatus(root.goal.id, "active", finish)
                    })
                }
            }
        }
    }
}
