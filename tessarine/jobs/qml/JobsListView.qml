import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The jobs page: the jobs the user prepares for (archived ones left out), narrowed by title or
// company, each row opening the job's page; "Add job" opens the sheet that starts one.
Rectangle {
    id: root
    objectName: "jobsListView"
    required property JobsStore jobsStore
    required property SelectionBinding selection
    property MeetingList meetings: null
    property var jobPractice: null
    property bool showAddJob: false

    color: Color.paperSunken

    JobsListModel {
        id: rows
        jobsStore: root.jobsStore
        meetings: root.meetings
        jobPractice: root.jobPractice
    }
    readonly property alias model: rows

    function appear() { if (visible) rows.appeared() }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    component AddJobButton: FilledPillButton {
        pillStyle: PillStyles.filledStandard
        symbol: "plus"
        text: qsTr("Add job")
        onClicked: root.showAddJob = true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageContent {
            Layout.fillWidth: true
            topPadding: 28
            bottomPadding: 16
            PageHeader {
                objectName: "jobsHeader"
                Layout.fillWidth: true
                title: qsTr("Jobs")
                Spinner {
                    objectName: "headerSpinner"
                    visible: rows.isLoading
                    running: visible
                    implicitWidth: 16
                    implicitHeight: 16
                }
                AddJobButton { objectName: "addJobButton" }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: search.height + 8
            SearchField {
                id: search
                x: 32
                width: Math.max(0, Math.min(parent.width, 1120) - 64)
                placeholderText: qsTr("Search…")
                text: rows.searchText
                onTextChanged: rows.searchText = text
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "jobsLoading"
                visible: rows.content === "loading"
                anchors.centerIn: parent
                spacing: 12
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: parent.visible
                    width: 24
                    height: 24
                }
                Text { text: qsTr("Loading jobs..."); font: BrandFont.sans(13); color: Color.inkSubtle }
            }
            PageEmptyState {
                objectName: "jobsFailed"
                visible: rows.content === "failed"
                title: qsTr("Could not load jobs")
                message: rows.errorText
                FilledPillButton {
                    objectName: "retryJobs"
                    pillStyle: PillStyles.filledStandard
                    symbol: "arrow.clockwise"
                    text: qsTr("Retry")
                    onClicked: rows.retry()
                }
            }
            PageEmptyState {
                objectName: "jobsEmpty"
                visible: rows.content === "empty"
                title: qsTr("No jobs yet")
                message: qsTr("Paste a job description to build a role brief, fit map, and interview prep plan.")
                AddJobButton { objectName: "emptyAddJobButton" }
            }
            Text {
                objectName: "noResults"
                visible: rows.content === "noResults"
                anchors.centerIn: parent
                text: qsTr("No results")
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }

            Controls.ScrollView {
                id: scroll
                objectName: "jobsList"
                visible: rows.content === "list"
                anchors.fill: parent
                contentWidth: availableWidth

                PageContent {
                    width: scroll.availableWidth
                    topPadding: 12
                    RowCard {
                        objectName: "jobRows"
                        Layout.fillWidth: true
                        Repeater {
                            visible: false
                            model: rows
                            delegate: Column {
                                id: entry
                                required property int index
                                required property string jobId
                                required property string title
                                required property string metaLine
                                required property string statusLine
                                required property string statusText
                                required property string status
                                required property bool analyzing
                                width: parent ? parent.width : 0
                                property real topCornerRadius: 0
                                property real bottomCornerRadius: 0
                                RowDivider { visible: entry.index > 0 }
                                HoverRow {
                                    objectName: "jobRow_" + entry.jobId
                                    width: parent.width
                                    topCornerRadius: entry.topCornerRadius
                                    bottomCornerRadius: entry.bottomCornerRadius
                                    onClicked: root.selection.value = Selection.job(entry.jobId)
                                    RowLayout {
                                        width: parent.width
                                        spacing: 14
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 3
                                            Text {
                                                Layout.fillWidth: true
                                                text: entry.title
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(15, Font.DemiBold)
                                                color: Color.ink
                                                elide: Text.ElideRight
                                            }
                                            Text {
                                                objectName: "metaLine"
                                                Layout.fillWidth: true
                                                text: entry.metaLine
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(13)
                                                color: Color.inkSubtle
                                                elide: Text.ElideRight
                                            }
                                            Text {
                                                objectName: "statusLine"
                                                Layout.fillWidth: true
                                                Layout.topMargin: 2
                                                text: entry.statusLine
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(13)
                                                color: Color.inkMuted
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                            }
                                        }
                                        Item { Layout.minimumWidth: 12; Layout.fillWidth: false }
                                        JobStatusBadge { status: entry.status; text: entry.statusText }
                                        Icon { symbol: "chevron.right"; size: 11; color: Color.inkFaint }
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
        objectName: "addJobPopup"
        parent: Controls.Overlay.overlay
        modal: true
        focus: true
        closePolicy: Controls.Popup.NoAutoClose
        visible: root.showAddJob
        anchors.centerIn: parent
        padding: 0
        background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
        contentItem: Loader {
            active: root.showAddJob
            // A fresh sheet for every opening: an earlier draft is not kept.
            sourceComponent: AddJobSheet {
                width: 640
                height: 520
                jobsStore: root.jobsStore
                selection: root.selection
                onDone: root.showAddJob = false
            }
        }
    }
}
