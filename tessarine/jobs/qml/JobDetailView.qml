import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The page of one job: back link, company and status, title, meta line and the Edit, Re-think and
// archive actions over the job's status card and its blocks, or the brief editor while the brief
// is edited.
Rectangle {
    id: root
    objectName: "jobDetailView"
    required property JobsStore jobsStore
    required property SelectionBinding selection
    required property string jobId
    property MeetingList meetings: null
    property var jobPractice: null

    color: Color.paperSunken

    JobDetailModel {
        id: page
        jobsStore: root.jobsStore
        meetings: root.meetings
        jobPractice: root.jobPractice
        selection: root.selection
        jobId: root.jobId
    }
    readonly property alias model: page

    property bool appearedOnce: false
    function appear() {
        if (!visible || !page.found) return
        page.appeared()
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    // Brings the row of that question to the top of the page; nothing moves without such a row.
    // The filter has just changed the rows: they are placed at the next layout pass.
    function scrollToQuestion(questionId) {
        pendingQuestion = questionId
        scrollTimer.restart()
    }
    property string pendingQuestion: ""
    Timer { id: scrollTimer; interval: 16; onTriggered: root.scrollNow(root.pendingQuestion) }
    function scrollNow(questionId) {
        const row = sections.questionRow(questionId)
        if (!row) return
        const flick = scroll.contentItem
        const y = row.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }

    Text {
        objectName: "jobNotFound"
        visible: !page.found
        anchors.centerIn: parent
        text: qsTr("Job not found")
        font: BrandFont.serif(24)
        color: Color.ink
    }

    Controls.ScrollView {
        id: scroll
        objectName: "jobScroll"
        visible: page.found
        anchors.fill: parent
        contentWidth: availableWidth

        PageContent {
            width: scroll.availableWidth
            contentColumn.spacing: 24

            ColumnLayout {
                objectName: "jobHeader"
                Layout.fillWidth: true
                spacing: 14

                Controls.AbstractButton {
                    objectName: "backToJobs"
                    onClicked: page.back()
                    contentItem: Row {
                        spacing: 5
                        Icon { symbol: "chevron.left"; size: 11; color: Color.forest; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: qsTr("Jobs"); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                    }
                }

                // Title and actions side by side; in a narrow page the actions go under the
                // title, which keeps the width to wrap in.
                GridLayout {
                    Layout.fillWidth: true
                    columns: width < 600 ? 1 : 3
                    columnSpacing: 18
                    rowSpacing: 14
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10
                            // Never wider than the name, cut only when the header is
                            // narrower than it. The layout gives whole pixels: a maximum at
                            // the fractional natural width would land under it and cut
                            // "ACME" to "AC…".
                            PageEyebrow {
                                objectName: "jobCompany"
                                Layout.fillWidth: true
                                Layout.maximumWidth: Math.ceil(implicitWidth)
                                label: page.company
                                elide: Text.ElideRight
                                color: Color.inkMuted
                            }
                            JobStatusBadge { objectName: "jobStatus"; status: page.status; text: page.statusText }
                        }
                        PageTitle { textFormat: Text.PlainText; objectName: "jobTitle"; text: page.title; Layout.fillWidth: true; wrapMode: Text.Wrap }
                        Text {
                            objectName: "jobMetaLine"
                            Layout.fillWidth: true
                            text: page.metaLine
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                            // "Analyzed 2 sec. ago" grows older while the page is shown; it is
                            // redrawn once its age reaches the next whole unit.
                            Timer {
                                objectName: "metaLineTimer"
                                interval: Math.max(1, page.metaLineRefreshMs)
                                running: root.visible && page.metaLineRefreshMs > 0
                                repeat: true
                                onTriggered: page.refreshMetaLine()
                            }
                        }
                    }
                    Item { visible: parent.columns > 1; Layout.minimumWidth: 12; Layout.fillWidth: true }
                    RowLayout {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 4
                        spacing: 8
                        OutlinePillButton {
                            objectName: "cancelBrief"
                            visible: page.isEditingBrief
                            pillStyle: PillStyles.outlineStandard
                            text: qsTr("Cancel")
                            onClicked: page.cancelEdit()
                        }
                        FilledPillButton {
                            objectName: "saveBrief"
                            // Never disabled: each press starts another save.
                            visible: page.isEditingBrief
                            pillStyle: PillStyles.filledStandard
                            text: qsTr("Save")
                            onClicked: page.save()
                        }
                        OutlinePillButton {
                            objectName: "editBrief"
                            visible: !page.isEditingBrief
                            pillStyle: PillStyles.outlineStandard
                            symbol: "pencil"
                            text: qsTr("Edit")
                            onClicked: page.edit()
                        }
                        FilledPillButton {
                            objectName: "rethinkJob"
                            visible: !page.isEditingBrief
                            enabled: page.status !== "analyzing"
                            pillStyle: PillStyles.filledStandard
                            symbol: "sparkles"
                            text: qsTr("Re-think")
                            onClicked: page.rethink()
                        }
                        Controls.AbstractButton {
                            objectName: "archiveJob"
                            implicitWidth: 32
                            implicitHeight: 32
                            Controls.ToolTip.visible: hovered
                            Controls.ToolTip.text: qsTr("Archive job")
                            onClicked: page.showArchiveConfirmation = true
                            contentItem: Icon { symbol: "archivebox"; size: 14; color: Color.inkSubtle }
                        }
                    }
                }
            }

            Card {
                objectName: "jobStatusCard"
                padding: 16
                visible: page.status === "analyzing" || page.status === "failed"
                Layout.fillWidth: true
                RowLayout {
                    width: parent.width
                    spacing: 12
                    Spinner {
                        visible: page.status === "analyzing"
                        running: visible
                        implicitWidth: 16
                        implicitHeight: 16
                    }
                    Icon {
                        objectName: "statusCardSymbol"
                        visible: page.status === "failed"
                        symbol: "exclamationmark.triangle.fill"
                        size: 15
                        color: Color.critical
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "statusCardTitle"
                            text: page.status === "failed" ? qsTr("Analysis failed") : qsTr("Analyzing job")
                            textFormat: Text.PlainText
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.ink
                        }
                        Text {
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            objectName: "statusCardDetail"
                            textFormat: Text.PlainText
                            text: page.status === "failed" ? (page.errorMessage.length > 0 ? page.errorMessage : qsTr("The analysis did not finish. Try again."))
                                : qsTr("Researching the company, building the fit map, and modeling likely interview questions.")
                            font: BrandFont.sans(13)
                            color: page.status === "failed" ? Color.critical : Color.inkSubtle
                        }
                    }
                    OutlinePillButton {
                        objectName: "tryAgainAnalysis"
                        visible: page.status === "failed"
                        pillStyle: PillStyles.outlineCompact
                        text: qsTr("Try again")
                        onClicked: page.rethink()
                    }
                }
            }

            ColumnLayout {
                objectName: "briefEditor"
                visible: page.isEditingBrief
                Layout.fillWidth: true
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    PageEyebrow {
                        Layout.alignment: Qt.AlignBaseline
                        label: qsTr("Brief markdown")
                        color: Color.forest
                    }
                    // Fills the rest of the row, right-aligned; cut at its start only when the
                    // row is too narrow for it.
                    Text {
                        objectName: "briefEditorHint"
                        Layout.alignment: Qt.AlignBaseline
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideLeft
                        text: qsTr("Existing prose is sent back as context when the analyzer re-runs.")
                        font: BrandFont.sans(12)
                        color: Color.inkSubtle
                    }
                }
                Rectangle {
                    objectName: "briefDraftFrame"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(520, briefDraft.implicitHeight)
                    radius: 10
                    color: Color.paperRaised
                    border.color: Color.hairline
                    border.width: 1
                    Controls.ScrollView {
                        anchors.fill: parent
                        contentWidth: availableWidth
                        Controls.TextArea {
                            id: briefDraft
                            objectName: "briefDraft"
                            padding: 12
                            text: page.draftBrief
                            onTextChanged: if (text !== page.draftBrief) page.draftBrief = text
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            font: BrandFont.sans(14)
                            color: Color.inkSoft
                            background: null
                            TextLineSpacing {
                                document: briefDraft.textDocument
                                spacing: 2
                            }
                        }
                    }
                }
            }

            JobSectionBlocks {
                id: sections
                objectName: "jobSections"
                visible: !page.isEditingBrief
                Layout.fillWidth: true
                page: page
                onScrollToQuestion: function (questionId) { root.scrollToQuestion(questionId) }
            }
        }
    }

    Controls.Dialog {
        objectName: "archiveConfirmation"
        parent: Controls.Overlay.overlay
        width: 380
        anchors.centerIn: parent
        modal: true
        visible: page.showArchiveConfirmation
        title: qsTr("Archive this job?")
        onRejected: page.showArchiveConfirmation = false
        onAccepted: page.confirmArchive()
        contentItem: Text {
            text: qsTr("The job will disappear from the active jobs list.")
            font: BrandFont.sans(13)
            color: Color.inkSoft
        }
        footer: Controls.DialogButtonBox {
            Controls.Button {
                objectName: "confirmArchive"
                text: qsTr("Archive")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.DestructiveRole
                onClicked: page.confirmArchive()
            }
            Controls.Button {
                text: qsTr("Cancel")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
            }
        }
    }
}
