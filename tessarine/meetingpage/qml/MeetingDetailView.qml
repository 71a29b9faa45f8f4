import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The page of one meeting in the main window's detail area. `MeetingPageModel` finds the meeting
// and chooses the layout; this file only binds: the empty state, or the scrolling column (at most
// 1120 wide) with the unanalyzable card, the chaptered page, its loading state, the preparing
// view or the classic column of cards, the audio bar above (inset, or sliding over the chaptered
// page while its own transport is out of view), the chat bar below and the update banner in the
// top trailing corner.
//
// Slots for the coaching sections and the ask bar. Each slot is an item (or a card's content
// component) named below; its component goes inside it. Every slot can read:
//   pageModel    the MeetingPageModel: the meeting found and its layout, and its parts:
//                `values` (the meeting's texts and statuses, which cards show), `state` (the page
//                state: expansion flags, expandedBlockIds, isRetryingProcessing,
//                isAnalyzingVoice, isGeneratingScenarios, scenarioGenerationError,
//                privateModeBlockedFeature, localChatPrompt, analyzingAfterSave), `chaptered`,
//                `edits`, `deleteRetry` (summarize), `jobs`, `practice`; and the shared player
//                `pageModel.audioPlayer`;
//   environment  the main window's stores and the interfaces it hands the page, by name
//                (meetingPageArchive, meetingPagePeople, jobLinks, meetingScenarios,
//                meetingChatHandOff, meetingProcessing, deepLinkOpener, updateAvailability,
//                aiClientConnections, ...);
//   selection    the main window's SelectionBinding, to navigate.
// The slots:
//   peopleSlot              header: the people of the meeting and the person picker
//   bannerSlot              the processing-problem banner (shown while pageModel.values.showsProcessingBanner)
//   insightsContentSlot /   the Coaching Insights card's body (block list, overview strip) and
//   insightsActionSlot      its trailing header control
//   voiceDeliveryContentSlot / voiceDeliveryActionSlot     Voice Delivery card (insights ready)
//   practiceScenariosContentSlot / practiceScenariosActionSlot  Practice Scenarios card (likewise)
//   chatBarSlot             bottom inset: the ask bar with its suggested questions (not for demo
//                           meetings: pageModel.values.showsChatBar) and the local chat sheet
//   updateBannerSlot        top trailing overlay: the update banner
//   noticesSlot             the private-mode alert while pageModel.state.privateModeBlockedFeature is set
//   jobPickerSlot           the job picker sheet while pageModel.jobs.showJobPicker (pageModel.jobs.linkJob(id),
//                           pageModel.jobs.closeJobPicker())
Rectangle {
    id: root
    objectName: "meetingDetailView"
    // The main window's stores by name, and its selection.
    required property var environment
    required property SelectionBinding selection
    required property string meetingId

    color: Color.paperSunken

    MeetingPageModel {
        id: pageModel
        archive: root.environment.meetingPageArchive || null
        people: root.environment.meetingPagePeople || null
        jobLinks: root.environment.jobLinks || null
        scenarios: root.environment.meetingScenarios || null
        chat: root.environment.meetingChatHandOff || null
        processing: root.environment.meetingProcessing || null
        selection: root.selection
        meetingId: root.meetingId
    }
    readonly property alias model: pageModel
    MeetingSectionsModel {
        id: sectionsModel
        page: pageModel
        updateStatus: root.environment.updateAvailability || null
    }
    readonly property alias sections: sectionsModel

    function appear() {
        if (visible) pageModel.appeared()
        else pageModel.disappeared()
    }
    Component.onCompleted: appear()
    Component.onDestruction: pageModel.disappeared()
    onVisibleChanged: appear()

    // Empty state: nothing selected, or the meeting is gone.
    Text {
        objectName: "meetingEmptyState"
        visible: !pageModel.found
        anchors.centerIn: parent
        text: qsTr("Select a meeting from the sidebar")
        font: BrandFont.sans(15)
        color: Color.inkMuted
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: pageModel.found

        // Top inset: the audio bar of the classic and preparing layouts.
        MeetingAudioBar {
            objectName: "audioBarInset"
            Layout.fillWidth: true
            visible: pageModel.values.showsAudioBarInset
            page: pageModel
        }

        Controls.ScrollView {
            id: scroll
            objectName: "meetingScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

            Item {
                width: scroll.availableWidth
                implicitHeight: column.implicitHeight + 56

                ColumnLayout {
                    id: column
                    objectName: "pageColumn"
                    x: 32
                    y: 28
                    width: Math.min(scroll.availableWidth - 64, 1120)
                    spacing: 26

                    // The processing banner stands above the chaptered page (and, below the
                    // header, in the classic column), never over the loading state or the
                    // preparing view.
                    Loader {
                        objectName: "chapteredBanner"
                        Layout.fillWidth: true
                        active: pageModel.values.showsProcessingBanner && pageModel.layout !== MeetingPageModel.Classic
                        visible: active
                        sourceComponent: bannerSlot
                    }

                    // One chaptered page, kept while the page shows one: a new identity (another
                    // meeting, its loading and cannot-coach states, another analysis run) starts
                    // its state over (open chapter, selection, popover, card states) and gives
                    // every section the new values, which costs far less than building it again.
                    Repeater {
                        model: pageModel.chapteredIdentity.length > 0 ? 1 : 0
                        delegate: MeetingPageView {
                            objectName: "chapteredLayout"
                            Layout.fillWidth: true
                            identity: pageModel.chapteredIdentity
                            page: pageModel
                            scrollArea: scroll.contentItem
                            peopleCount: sectionsModel.peopleChips.length + sectionsModel.otherAttendees.length
                            headerTrailing: Component {
                                RowLayout {
                                    spacing: 10
                                    ChapterAnalysisEntry { page: pageModel }
                                    DeleteMeetingButton { page: pageModel }
                                }
                            }
                            detailsPopover: Component {
                                MeetingDetailsPopover {
                                    objectName: "detailsPopoverContent"
                                    headerText: pageModel.chaptered.detailsHeader
                                    people: sectionsModel.peopleChips
                                    otherAttendees: sectionsModel.otherAttendees
                                    initialsOf: text => sectionsModel.attendeeInitials(text)
                                    // No one is offered while People shows its demo persons.
                                    knownPeople: sectionsModel.showsPersonPicker ? pageModel.people : null
                                    excludedIds: sectionsModel.matchedIds
                                    jobs: sectionsModel.pickerJobs
                                    linkedJobId: pageModel.jobs.linkedJobId
                                    onAddPerson: id => sectionsModel.assignPerson(id)
                                    onRemovePerson: id => sectionsModel.removePerson(id)
                                    onSelectJob: id => id.length > 0 ? pageModel.jobs.linkJob(id) : pageModel.jobs.unlinkJob()
                                }
                            }
                        }
                    }

                    MeetingPreparingView {
                        objectName: "preparingView"
                        visible: pageModel.layout === MeetingPageModel.Preparing
                        Layout.fillWidth: true
                        Layout.minimumHeight: 420
                        title: pageModel.values.title
                        stage: pageModel.preparingStage
                        note: qsTr("This takes a minute or two. The coaching shows here when it is ready.")
                        buttonTitle: qsTr("Show the notes and transcript now")
                        onButton: pageModel.revealWhilePreparing()
                    }

                    Loader {
                        objectName: "classicLayout"
                        Layout.fillWidth: true
                        active: pageModel.layout === MeetingPageModel.Classic
                        visible: active
                        sourceComponent: ColumnLayout {
                            spacing: 26

                            MeetingHeader {
                                Layout.fillWidth: true
                                page: pageModel
                                peopleSlot: Item {
                                    id: peopleSlot
                                    objectName: "peopleSlot"
                                    implicitHeight: childrenRect.height
                                    implicitWidth: childrenRect.width
                                    MeetingPeopleSection { width: peopleSlot.parent ? peopleSlot.parent.width : 600; sections: sectionsModel; page: pageModel }
                                }
                            }

                            Loader {
                                objectName: "classicBanner"
                                Layout.fillWidth: true
                                active: pageModel.values.showsProcessingBanner
                                visible: active
                                sourceComponent: bannerSlot
                            }

                            MeetingSectionCard {
                                objectName: "notesCard"
                                visible: pageModel.values.showsNotesCard
                                symbol: "note.text"
                                title: "Notes"
                                expanded: pageModel.state.isNotesExpanded
                                onToggled: pageModel.state.isNotesExpanded = !pageModel.state.isNotesExpanded
                                content: Component { NotesEditor { page: pageModel } }
                                NotesActions { page: pageModel }
                            }

                            MeetingSectionCard {
                                id: summaryCard
                                objectName: "summaryCard"
                                visible: pageModel.values.showsSummaryCard
                                symbol: "doc.text"
                                title: "Summary"
                                expanded: pageModel.state.isSummaryExpanded
                                onToggled: pageModel.state.isSummaryExpanded = !pageModel.state.isSummaryExpanded
                                content: Component { SummarySection { page: pageModel } }
                                // Edit opens a closed card to show its editor over 0.2 s.
                                SummaryActions {
                                    page: pageModel
                                    onEditPressed: if (!summaryCard.expanded) summaryCard.nextOpeningDuration = 200
                                }
                            }

                            MeetingSectionCard {
                                objectName: "insightsCard"
                                symbol: "sparkles"
                                title: "Coaching Insights"
                                expanded: pageModel.state.isInsightsExpanded
                                onToggled: pageModel.state.isInsightsExpanded = !pageModel.state.isInsightsExpanded
                                content: Component {
                                    Item {
                                        id: insightsContentSlot
                                        objectName: "insightsContentSlot"
                                        implicitHeight: childrenRect.height
                                        MeetingInsightsSection { width: insightsContentSlot.width; sections: sectionsModel; page: pageModel }
                                    }
                                }
                                Item { id: insightsActionSlot; objectName: "insightsActionSlot"; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height
                                       MeetingInsightsAction { sections: sectionsModel } }
                            }

                            MeetingSectionCard {
                                objectName: "voiceDeliveryCard"
                                visible: pageModel.values.showsVoiceDeliveryCard
                                symbol: "waveform"
                                title: "Voice Delivery"
                                expanded: pageModel.state.isVoiceAnalysisExpanded
                                onToggled: pageModel.state.isVoiceAnalysisExpanded = !pageModel.state.isVoiceAnalysisExpanded
                                content: Component {
                                    Item {
                                        id: voiceDeliveryContentSlot
                                        objectName: "voiceDeliveryContentSlot"
                                        implicitHeight: childrenRect.height
                                        MeetingVoiceSection { width: voiceDeliveryContentSlot.width; sections: sectionsModel; page: pageModel }
                                    }
                                }
                                Item { id: voiceDeliveryActionSlot; objectName: "voiceDeliveryActionSlot"; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height
                                       MeetingVoiceAction { sections: sectionsModel } }
                            }

                            MeetingSectionCard {
                                objectName: "practiceScenariosCard"
                                visible: pageModel.values.showsPracticeScenariosCard
                                symbol: "dumbbell"
                                title: "Practice Scenarios"
                                expanded: pageModel.state.isRoleplayExpanded
                                onToggled: pageModel.state.isRoleplayExpanded = !pageModel.state.isRoleplayExpanded
                                content: Component {
                                    Item {
                                        id: practiceScenariosContentSlot
                                        objectName: "practiceScenariosContentSlot"
                                        implicitHeight: childrenRect.height
                                        MeetingPracticeSection { width: practiceScenariosContentSlot.width; sections: sectionsModel; page: pageModel }
                                    }
                                }
                                Item { id: practiceScenariosActionSlot; objectName: "practiceScenariosActionSlot"; implicitWidth: childrenRect.width; implicitHeight: childrenRect.height
                                       MeetingPracticeAction { sections: sectionsModel; page: pageModel } }
                            }

                            MeetingSectionCard {
                                objectName: "transcriptCard"
                                symbol: "quote.bubble"
                                title: "Transcript"
                                expanded: pageModel.state.isTranscriptExpanded
                                onToggled: pageModel.state.isTranscriptExpanded = !pageModel.state.isTranscriptExpanded
                                content: Component {
                                    InteractiveTranscriptView {
                                        segments: pageModel.values.transcriptSegments
                                        transcript: pageModel.values.transcript
                                        audioPlayer: pageModel.audioPlayer
                                    }
                                }
                                PageIconButton {
                                    objectName: "copyTranscript"
                                    symbol: "doc.on.doc"
                                    tooltip: qsTr("Copy transcript")
                                    onClicked: pageModel.edits.copyTranscript()
                                }
                            }
                        }
                    }
                }
            }
        }

        // Bottom inset: the ask bar.
        Item {
            id: chatBarSlot
            objectName: "chatBarSlot"
            Layout.fillWidth: true
            visible: pageModel.values.showsChatBar
            implicitHeight: childrenRect.height
            MeetingAskBar {
                width: parent.width
                sections: sectionsModel
                page: pageModel
                links: root.environment.deepLinkOpener || null
                connections: root.environment.aiClientConnections || null
            }
        }
    }

    // Over the chaptered page while its own transport is out of view.
    MeetingAudioBar {
        objectName: "audioBarOverlay"
        anchors { left: parent.left; right: parent.right }
        y: pageModel.values.showsAudioBarOverlay ? 0 : -height
        opacity: pageModel.values.showsAudioBarOverlay ? 1 : 0
        visible: opacity > 0
        page: pageModel
        Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Item {
        id: updateBannerSlot
        objectName: "updateBannerSlot"
        anchors { top: parent.top; right: parent.right; topMargin: 12; rightMargin: 16 }
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
        MeetingUpdateBanner { updateStatus: sectionsModel.updateStatus; processing: root.environment.meetingProcessing || null }
    }

    // Slot: the processing-problem banner (built wherever the layout shows it).
    Component {
        id: bannerSlot
        Item {
            objectName: "bannerSlot"
            implicitHeight: childrenRect.height
            MeetingProcessingBanner { width: parent.width; sections: sectionsModel; page: pageModel }
        }
    }

    Item {
        id: noticesSlot
        objectName: "noticesSlot"
        MeetingPrivateModeNotice { sections: sectionsModel; page: pageModel }
    }
    Item {
        id: jobPickerSlot
        objectName: "jobPickerSlot"
        MeetingJobPicker { sections: sectionsModel; page: pageModel }
    }

    // Delete goes home at once and then deletes; a click outside cancels too.
    DeleteMeetingDialog {
        shown: pageModel.deleteRetry.showDeleteConfirmation
        closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutside
        onConfirmed: pageModel.deleteRetry.confirmDelete()
        onCancelled: pageModel.deleteRetry.cancelDelete()
    }
}
