import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// One 360 feedback cycle: header with its dates, the progress card with the status counts and
// actions, the anonymity policy and the participants. The cycle is looked up in the store on
// every change; every action changes the store, never a copy of the page's own.
Rectangle {
    id: root
    objectName: "feedback360DetailView"
    required property Feedback360Store feedback360Store
    required property SelectionBinding selection
    required property string cycleId

    property bool showAddParticipant: false
    property bool showDeleteConfirmation: false
    // The participant awaiting the removal confirmation (its id), "" for none.
    property string participantToRemove: ""
    property bool isSendingReminders: false
    property string reminderMessage: ""

    color: Color.paperSunken

    Feedback360CycleModel {
        id: cycle
        store: root.feedback360Store
        cycleId: root.cycleId
    }
    // The rest of a long participant list (the model offers the first rows), a step after each
    // frame, so the page shows before all of its rows are made.
    Connections {
        target: root.Window.window
        enabled: cycle.participants.limit >= 0
        function onFrameSwapped() {
            const next = cycle.participants.limit + 60
            cycle.participants.limit = next >= cycle.participants.total ? -1 : next
        }
    }

    // Each time the content comes on screen: the screen, the event and a refresh of the cycle.
    // A held cycle is found while the page is still being made, which changes contentShown
    // before completion too: only completion counts that first showing.
    readonly property bool contentShown: cycle.found && visible
    property bool completed: false
    onContentShownChanged: if (completed) appear()
    Component.onCompleted: { completed = true; appear() }
    function appear() {
        if (!contentShown) return
        Analytics.screen("360 Feedback Detail")
        Analytics.capture("feedback360-cycle-viewed")
        feedback360Store.fetchCycleFromView(cycleId)
    }

    function backToList() {
        selection.value = Selection.of(SidebarKind.Feedback360)
    }
    function confirmDelete() {
        showDeleteConfirmation = false
        const id = cycleId
        backToList()
        feedback360Store.deleteCycleFromView(id)
    }
    function confirmRemove() {
        const id = participantToRemove
        participantToRemove = ""
        if (id.length > 0) feedback360Store.removeParticipantFromView(id, cycleId)
    }
    function sendReminders() {
        if (isSendingReminders) return
        isSendingReminders = true
        reminderMessage = ""
        const id = cycleId
        const store = feedback360Store
        store.sendRemindersFromView(id).then(function (sent) {
            if (!sent) {
                root.reminderMessage = "Failed to send reminders"
                root.isSendingReminders = false
                return
            }
            root.reminderMessage = "Reminders sent"
            store.fetchCycleFromView(id).then(function () { root.isSendingReminders = false })
        })
    }

    Text {
        objectName: "cycleNotFound"
        visible: !cycle.found
        anchors.centerIn: parent
        text: qsTr("Cycle not found")
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }

    component CountCell: Column {
        property int count
        property string label
        property color tint
        Text { textFormat: Text.PlainText; text: count; font: BrandFont.sans(22, Font.DemiBold); color: tint }
        Text { textFormat: Text.PlainText; text: label; font: BrandFont.sans(12); color: Color.inkSubtle }
    }

    Controls.ScrollView {
        id: scroll
        objectName: "cycleContent"
        visible: cycle.found
        anchors.fill: parent
        contentWidth: availableWidth
        Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

        PageContent {
            width: scroll.availableWidth
            contentColumn.spacing: 24

            // Header.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                Row {
                    objectName: "backLink"
                    spacing: 5
                    Icon { symbol: "chevron.left"; size: 11; color: Color.forest; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: qsTr("360 Feedback"); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                    TapHandler { onTapped: root.backToList() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    // Never wider than the title, so the pill stands right after it. The layout
                    // gives whole pixels: a maximum at the fractional natural width lands under
                    // it, wraps the last word and leaves the pill centred between two lines.
                    PageTitle {
                        id: cycleTitle
                        objectName: "cycleTitle"
                        Layout.fillWidth: true
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: cycle.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                    // On the title's first line: a title of two lines would otherwise leave it
                    // centred between them, on neither.
                    CycleStatusPill {
                        objectName: "cycleStatusPill"
                        text: cycle.statusLabel
                        status: cycle.status
                        Layout.alignment: Qt.AlignTop
                        // From the font's line, not the laid-out title, whose height the row
                        // itself decides.
                        Layout.topMargin: Math.max(0, (titleLine.height - height) / 2)
                        FontMetrics { id: titleLine; font: cycleTitle.font }
                    }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                    Controls.AbstractButton {
                        id: deleteButton
                        objectName: "deleteCycleButton"
                        implicitWidth: 32
                        implicitHeight: 32
                        hoverEnabled: true
                        Accessible.name: qsTr("Delete cycle")
                        Controls.ToolTip.visible: hovered
                        Controls.ToolTip.delay: 600
                        Controls.ToolTip.text: qsTr("Delete cycle")
                        onClicked: root.showDeleteConfirmation = true
                        contentItem: Icon { symbol: "trash"; size: 13; color: Color.inkMuted }
                        background: Rectangle { radius: 16; color: Color.paperRaised; border.color: Color.hairlineStrong }
                    }
                }
                Text {
                    objectName: "cycleDescription"
                    Layout.fillWidth: true
                    visible: cycle.description.length > 0
                    text: cycle.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(15)
                    color: Color.inkSoft
                }
                Row {
                    spacing: 12
                    Text { textFormat: Text.PlainText; objectName: "createdText"; text: cycle.createdText; font: BrandFont.sans(13); color: Color.inkSubtle }
                    Text {
                        objectName: "dueText"
                        visible: cycle.hasDue
                        text: cycle.dueText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13, cycle.isOverdue ? Font.DemiBold : Font.Normal)
                        color: cycle.isOverdue ? Color.critical : Color.inkSubtle
                    }
                }
                Text {
                    objectName: "storeMessage"
                    Layout.fillWidth: true
                    visible: root.feedback360Store.errorMessage.length > 0
                    text: root.feedback360Store.errorMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(13)
                    color: Color.critical
                }
            }

            // Progress.
            Card {
                objectName: "progressCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 14
                    RowLayout {
                        Layout.fillWidth: true
                        Text { text: qsTr("Progress"); font: BrandFont.sans(17, Font.DemiBold); color: Color.ink }
                        Item { Layout.fillWidth: true }
                        Text { textFormat: Text.PlainText; objectName: "progressText"; text: cycle.progressText; font: BrandFont.sans(13); color: Color.inkSubtle }
                    }
                    CycleProgressBar {
                        objectName: "cycleProgressBar"
                        Layout.fillWidth: true
                        implicitHeight: 8
                        progress: cycle.progress
                    }
                    Row {
                        objectName: "statusCounts"
                        spacing: 28
                        CountCell { objectName: "countSubmitted"; count: cycle.submittedCount; label: qsTr("Submitted"); tint: Color.success }
                        CountCell { objectName: "countInvited"; count: cycle.invitedCount; label: qsTr("Invited"); tint: Color.accent }
                        CountCell { objectName: "countInProgress"; count: cycle.inProgressCount; label: qsTr("In Progress"); tint: Color.warning }
                        CountCell { objectName: "countNotSent"; count: cycle.notSentCount; label: qsTr("Not Sent"); tint: Color.inkFaint }
                    }
                    Row {
                        objectName: "statusActions"
                        Layout.topMargin: 2
                        spacing: 8
                        FilledPillButton {
                            objectName: "startCollectingButton"
                            visible: cycle.canStartCollecting
                            pillStyle: PillStyles.filledCompact
                            symbol: "paperplane"
                            symbolSize: 11
                            symbolWeight: Font.DemiBold
                            text: qsTr("Start collecting")
                            onClicked: root.feedback360Store.updateCycleStatusFromView(root.cycleId, "collecting")
                        }
                        OutlinePillButton {
                            objectName: "sendRemindersButton"
                            visible: cycle.canSendReminders
                            enabled: !root.isSendingReminders
                            pillStyle: PillStyles.outlineCompact
                            symbol: root.isSendingReminders ? "" : "bell"
                            symbolSize: 11
                            symbolWeight: Font.DemiBold
                            text: root.isSendingReminders ? "" : qsTr("Send reminders")
                            onClicked: root.sendReminders()
                            Spinner {
                                objectName: "remindersSpinner"
                                anchors.centerIn: parent
                                visible: root.isSendingReminders
                                running: visible
                                width: 12
                                height: 12
                            }
                        }
                        FilledPillButton {
                            objectName: "markCompleteButton"
                            visible: cycle.canMarkComplete
                            pillStyle: PillStyles.filledCompact
                            symbol: "checkmark.circle"
                            symbolSize: 11
                            symbolWeight: Font.DemiBold
                            text: qsTr("Mark complete")
                            onClicked: root.feedback360Store.updateCycleStatusFromView(root.cycleId, "completed")
                        }
                        Text {
                            objectName: "reminderMessage"
                            visible: root.reminderMessage.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.reminderMessage
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                    }
                }
            }

            // Anonymity policy.
            Card {
                Layout.fillWidth: true
                padding: 16
                RowLayout {
                    width: parent.width
                    spacing: 14
                    IconTile { symbol: "eye.slash" }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text { text: qsTr("Anonymity Policy"); font: BrandFont.sans(15, Font.DemiBold); color: Color.ink }
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Peers, coworkers, friends, and direct reports are anonymous. Managers and executives above you may be named.")
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                    }
                }
            }

            // Participants.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    SectionTitle { text: qsTr("Participants") }
                    Text { textFormat: Text.PlainText; objectName: "participantCount"; text: "(" + cycle.participantCount + ")"; font: BrandFont.sans(13); color: Color.inkSubtle }
                    Item { Layout.fillWidth: true }
                    FilledPillButton {
                        objectName: "addParticipantButton"
                        pillStyle: PillStyles.filledCompact
                        symbol: "plus"
                        symbolSize: 11
                        symbolWeight: Font.Bold
                        text: qsTr("Add")
                        onClicked: root.showAddParticipant = true
                    }
                }
                Card {
                    objectName: "noParticipants"
                    visible: cycle.participantCount === 0
                    Layout.fillWidth: true
                    padding: 28
                    Column {
                        width: parent.width
                        spacing: 8
                        Icon { anchors.horizontalCenter: parent.horizontalCenter; symbol: "person.badge.plus"; size: 24; color: Color.inkSubtle }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("No participants yet"); font: BrandFont.sans(15, Font.DemiBold); color: Color.inkSoft }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("Add people to collect feedback from"); font: BrandFont.sans(13); color: Color.inkSubtle }
                    }
                }
                RowCard {
                    objectName: "participantRows"
                    visible: cycle.participantCount > 0
                    Layout.fillWidth: true
                    Repeater {
                        visible: false
                        model: cycle.participants
                        delegate: Column {
                            id: entry
                            required property int index
                            required property string participantId
                            required property string nameLine
                            required property string initials
                            required property string roleLabel
                            required property string visibilityLabel
                            required property bool anonymous
                            required property string status
                            required property string statusLabel
                            width: parent ? parent.width : 0
                            property real topCornerRadius: 0
                            property real bottomCornerRadius: 0
                            RowDivider { objectName: "participantDivider"; visible: entry.index > 0 }
                            Item {
                                objectName: "participantRow_" + entry.participantId
                                width: parent.width
                                implicitHeight: rowContent.implicitHeight + 26
                                RowLayout {
                                    id: rowContent
                                    x: 18
                                    width: parent.width - 36
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 14
                                    Rectangle {
                                        width: 36
                                        height: 36
                                        radius: 18
                                        color: Color.forestTint
                                        Text {
                                            objectName: "participantInitials"
                                            anchors.centerIn: parent
                                            text: entry.initials
                                            textFormat: Text.PlainText
                                            font: BrandFont.sans(13, Font.DemiBold)
                                            color: Color.forest
                                        }
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 3
                                        Text {
                                            objectName: "participantName"
                                            Layout.fillWidth: true
                                            text: entry.nameLine
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            font: BrandFont.sans(15, Font.DemiBold)
                                            color: Color.ink
                                        }
                                        Row {
                                            spacing: 6
                                            Text { textFormat: Text.PlainText; text: entry.roleLabel; font: BrandFont.sans(13); color: Color.inkSubtle }
                                            Text { text: "·"; font: BrandFont.sans(13); color: Color.inkFaint }
                                            Text {
                                                objectName: "participantVisibility"
                                                text: entry.visibilityLabel
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(13)
                                                color: entry.anonymous ? Color.inkSubtle : Color.warning
                                            }
                                        }
                                    }
                                    CycleStatusPill {
                                        objectName: "participantStatusPill"
                                        participant: true
                                        status: entry.status
                                        text: entry.statusLabel
                                    }
                                }
                                TapHandler {
                                    acceptedButtons: Qt.RightButton
                                    onTapped: {
                                        menu.active = true
                                        menu.item.popup()
                                    }
                                }
                                Loader {
                                    id: menu
                                    active: false
                                    sourceComponent: Controls.Menu {
                                        Controls.MenuItem {
                                            objectName: "removeParticipantMenuItem"
                                            text: qsTr("Remove")
                                            onTriggered: root.participantToRemove = entry.participantId
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Controls.Popup {
        objectName: "addParticipantPopup"
        parent: Controls.Overlay.overlay
        modal: true
        focus: true
        closePolicy: Controls.Popup.CloseOnEscape
        visible: root.showAddParticipant && cycle.found
        onClosed: root.showAddParticipant = false
        anchors.centerIn: parent
        padding: 0
        background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
        contentItem: Loader {
            active: root.showAddParticipant
            sourceComponent: AddParticipantSheet {
                feedback360Store: root.feedback360Store
                cycleId: root.cycleId
                onDone: root.showAddParticipant = false
            }
        }
    }

    Controls.Dialog {
        objectName: "deleteCycleConfirmation"
        parent: Controls.Overlay.overlay
        width: 400
        anchors.centerIn: parent
        modal: true
        closePolicy: Controls.Popup.CloseOnEscape
        visible: root.showDeleteConfirmation && cycle.found
        title: qsTr("Delete this feedback cycle?")
        onClosed: root.showDeleteConfirmation = false
        contentItem: Text {
            objectName: "deleteCycleMessage"
            text: qsTr("This will permanently remove the cycle and all participant data.")
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSoft
        }
        footer: Controls.DialogButtonBox {
            Controls.Button {
                objectName: "confirmDeleteCycle"
                text: qsTr("Delete")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.DestructiveRole
                onClicked: root.confirmDelete()
            }
            Controls.Button {
                text: qsTr("Cancel")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
            }
        }
    }

    Controls.Dialog {
        objectName: "removeParticipantConfirmation"
        parent: Controls.Overlay.overlay
        width: 400
        anchors.centerIn: parent
        modal: true
        closePolicy: Controls.Popup.CloseOnEscape
        visible: root.participantToRemove.length > 0 && cycle.found
        title: qsTr("Remove participant?")
        onClosed: root.participantToRemove = ""
        contentItem: Text {
            objectName: "removeMessage"
            text: root.participantToRemove.length > 0
                  ? qsTr("Remove %1 from this cycle?").arg(cycle.participantName(root.participantToRemove)) : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSoft
        }
        footer: Controls.DialogButtonBox {
            Controls.Button {
                objectName: "confirmRemoveParticipant"
                text: qsTr("Remove")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.DestructiveRole
                onClicked: root.confirmRemove()
            }
            Controls.Button {
                text: qsTr("Cancel")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
            }
        }
    }
}
