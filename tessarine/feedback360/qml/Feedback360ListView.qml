import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The 360 feedback page: the user's cycles as rows of one card, newest first, each opening its
// cycle; a row's context menu deletes the cycle after a confirmation; "New cycle" opens the
// sheet that starts one. The main window loads the store; this page only reads it.
Rectangle {
    id: root
    objectName: "feedback360ListView"
    required property Feedback360Store feedback360Store
    required property SelectionBinding selection

    property bool showCreateSheet: false
    // The cycle awaiting the delete confirmation (its id), "" for none.
    property string cycleToDelete: ""

    // A failed load with nothing held shows its message rather than an empty page.
    readonly property string content: feedback360Store.count > 0 ? "list"
        : feedback360Store.isLoading ? "loading"
        : feedback360Store.errorMessage.length > 0 ? "error" : "empty"

    color: Color.paperSunken

    Feedback360ListModel {
        id: rows
        store: root.feedback360Store
    }

    function appear() {
        if (visible) Analytics.screen("360 Feedback")
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    function openCycle(cycleId) {
        selection.value = Selection.feedback360Cycle(cycleId)
    }
    function confirmDelete() {
        const id = cycleToDelete
        cycleToDelete = ""
        if (id.length === 0) return
        if (selection.is(Selection.feedback360Cycle(id)))
            selection.value = Selection.of(SidebarKind.Feedback360)
        feedback360Store.deleteCycleFromView(id)
    }

    component CreateButton: FilledPillButton {
        pillStyle: PillStyles.filledStandard
        symbol: "plus"
        symbolSize: 12
        symbolWeight: Font.Bold
        onClicked: root.showCreateSheet = true
    }
    component AnonymityNote: Column {
        spacing: 6
        Repeater {
            model: [{ symbol: "eye.slash", text: qsTr("Peers, coworkers, friends, and direct reports are anonymous") },
                    { symbol: "eye", text: qsTr("Managers and executives may be named") }]
            delegate: Row {
                required property var modelData
                spacing: 6
                Icon { symbol: modelData.symbol; size: 12; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
                Text { textFormat: Text.PlainText; text: modelData.text; font: BrandFont.sans(13); color: Color.inkSubtle }
            }
        }
    }

    Column {
        objectName: "feedbackLoading"
        visible: root.content === "loading"
        anchors.centerIn: parent
        spacing: 12
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
            width: 24
            height: 24
        }
        Text {
            text: qsTr("Loading feedback cycles…")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }

    Item {
        objectName: "feedbackEmpty"
        visible: root.content === "empty" || root.content === "error"
        anchors.fill: parent
        PageContent {
            id: emptyHeader
            width: parent.width
            topPadding: 28
            bottomPadding: 0
            PageHeader {
                Layout.fillWidth: true
                title: qsTr("360 Feedback")
            }
        }
        Item {
            anchors { top: emptyHeader.bottom; left: parent.left; right: parent.right; bottom: parent.bottom; margins: 24 }
            PageEmptyState {
                objectName: "emptyState"
                visible: root.content === "empty"
                title: qsTr("No 360 Feedback Cycles")
                message: qsTr("Collect anonymous feedback from peers, direct reports, and leaders to gain well-rounded perspective on your work.")
                Column {
                    spacing: 16
                    AnonymityNote { anchors.horizontalCenter: parent.horizontalCenter }
                    CreateButton {
                        objectName: "emptyCreateButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Create feedback cycle")
                    }
                }
            }
            PageEmptyState {
                objectName: "loadFailed"
                visible: root.content === "error"
                title: qsTr("Could not load your feedback cycles")
                message: root.feedback360Store.errorMessage
                OutlinePillButton {
                    objectName: "retryLoad"
                    pillStyle: PillStyles.outlineStandard
                    text: qsTr("Try again")
                    onClicked: root.feedback360Store.startFetchCycles()
                }
            }
        }
    }

    Controls.ScrollView {
        id: scroll
        objectName: "feedbackList"
        visible: root.content === "list"
        anchors.fill: parent
        contentWidth: availableWidth
        Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

        PageContent {
            width: scroll.availableWidth
            contentColumn.spacing: 20
            PageHeader {
                Layout.fillWidth: true
                title: qsTr("360 Feedback")
                CreateButton { objectName: "newCycleButton"; text: qsTr("New cycle") }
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
            RowCard {
                objectName: "cycleRows"
                Layout.fillWidth: true
                Repeater {
                    visible: false
                    model: rows
                    delegate: Column {
                        id: entry
                        required property int index
                        required property string cycleId
                        required property string title
                        required property string createdText
                        required property string progressText
                        required property bool hasDue
                        required property string dueText
                        required property bool isOverdue
                        required property real progress
                        required property bool hasParticipants
                        required property string status
                        required property string statusLabel
                        width: parent ? parent.width : 0
                        property real topCornerRadius: 0
                        property real bottomCornerRadius: 0
                        RowDivider { objectName: "cycleDivider"; visible: entry.index > 0 }
                        HoverRow {
                            id: row
                            objectName: "cycleRow_" + entry.cycleId
                            width: parent.width
                            topCornerRadius: entry.topCornerRadius
                            bottomCornerRadius: entry.bottomCornerRadius
                            onClicked: root.openCycle(entry.cycleId)
                            RowLayout {
                                width: row.availableWidth
                                spacing: 14
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 8
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 12
                                        Text {
                                            objectName: "cycleTitle"
                                            Layout.fillWidth: true
                                            text: entry.title
                                            textFormat: Text.PlainText
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                            font: BrandFont.sans(15, Font.DemiBold)
                                            color: Color.ink
                                        }
                                        Text {
                                            text: entry.createdText
                                            textFormat: Text.PlainText
                                            font: BrandFont.sans(12)
                                            color: Color.inkSubtle
                                        }
                                    }
                                    Row {
                                        spacing: 14
                                        Row {
                                            spacing: 5
                                            Icon { symbol: "person.3"; size: 11; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
                                            Text { textFormat: Text.PlainText; objectName: "cycleProgressText"; text: entry.progressText; font: BrandFont.sans(13); color: Color.inkSubtle }
                                        }
                                        Row {
                                            visible: entry.hasDue
                                            spacing: 5
                                            readonly property color tint: entry.isOverdue ? Color.critical : Color.inkSubtle
                                            Icon { symbol: "calendar"; size: 11; color: parent.tint; anchors.verticalCenter: parent.verticalCenter }
                                            Text {
                                                objectName: "cycleDueText"
                                                text: entry.dueText
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(13, entry.isOverdue ? Font.DemiBold : Font.Normal)
                                                color: parent.tint
                                            }
                                        }
                                    }
                                    CycleProgressBar {
                                        objectName: "cycleProgressBar"
                                        visible: entry.hasParticipants
                                        Layout.fillWidth: true
                                        Layout.topMargin: 2
                                        implicitHeight: 4
                                        progress: entry.progress
                                    }
                                }
                                CycleStatusPill { objectName: "cycleStatusPill"; text: entry.statusLabel; status: entry.status }
                                Icon { symbol: "chevron.right"; size: 11; color: Color.inkFaint }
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
                                        objectName: "deleteCycleMenuItem"
                                        text: qsTr("Delete")
                                        onTriggered: root.cycleToDelete = entry.cycleId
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
        objectName: "createCyclePopup"
        parent: Controls.Overlay.overlay
        modal: true
        focus: true
        closePolicy: Controls.Popup.CloseOnEscape
        visible: root.showCreateSheet
        onClosed: root.showCreateSheet = false
        anchors.centerIn: parent
        padding: 0
        background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
        contentItem: Loader {
            active: root.showCreateSheet
            // A fresh sheet, with empty fields, for every opening.
            sourceComponent: CreateCycleSheet {
                feedback360Store: root.feedback360Store
                onDone: root.showCreateSheet = false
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
        visible: root.cycleToDelete.length > 0
        title: qsTr("Delete this feedback cycle?")
        onClosed: root.cycleToDelete = ""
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
                objectName: "cancelDeleteCycle"
                text: qsTr("Cancel")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
            }
        }
    }
}
