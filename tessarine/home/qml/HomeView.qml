import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The starting page: the plan area (the active playbook, or the way to a goal and a plan), then
// the recent chats and the recent meetings by day. Every action but "Try again" leaves the page.
Rectangle {
    id: root
    objectName: "homeContent"
    required property SelectionBinding selection
    property HomeSources sources: null
    property MeetingList meetings: null

    color: Color.paperSunken

    HomeViewModel {
        id: home
        sources: root.sources
        meetings: root.meetings
        selection: root.selection
    }
    readonly property alias model: home

    function appear() {
        firstFrame.enabled = false
        if (!scrollBar) scrollBar = scrollBarComponent.createObject(scroll)
        if (visible) home.appeared()
    }
    // The scroll bar is made just after the first frame, which it never draws in (it shows once
    // the page is scrolled or the pointer is over it): made with the page, it was a whole control.
    property Controls.ScrollBar scrollBar: null
    Component {
        id: scrollBarComponent
        Controls.ScrollBar {}
    }
    // The page's loads start just after its first frame, which shows the plan as loading (as the
    // reload will): the requests are no part of the page's first draw. The plan card is first
    // made once the model reads as loading: made with the page, the card of the last state
    // would be built and at once replaced by the loading one.
    property bool planShown: false
    Component.onCompleted: {
        home.appearing()
        planShown = true
    }
    onVisibleChanged: appear()
    Connections {
        id: firstFrame
        target: root.Window.window
        function onFrameSwapped() {
            // Queued: the frame is out before the loads begin, whichever thread draws it.
            if (firstFrame.enabled) Qt.callLater(root.appear)
        }
    }

    component PlanCard: Card {
        Layout.fillWidth: true
        padding: 24
    }
    component Description: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeight: 1.2
        font: BrandFont.sans(15)
        color: Color.inkSoft
    }

    // A bare Flickable with the style's scroll bar: a ScrollView made its bars, padding and
    // attached objects with every first frame, for the same look.
    Flickable {
        id: scroll
        objectName: "homeScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Controls.ScrollBar.vertical: root.scrollBar
        // A mouse drag on the page does not flick it, as in a scroll view: the wheel, the scroll
        // bar and touch scroll it. Presses from touch pass on to the Flickable.
        MouseArea {
            width: scroll.contentWidth
            height: scroll.contentHeight
            preventStealing: true
            onPressed: (mouse) => mouse.accepted = mouse.source === Qt.MouseEventNotSynthesized
        }
        PageContent {
            id: content
            width: scroll.width
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 28

                PageHeader { Layout.fillWidth: true; title: qsTr("Home") }
                // Made only while private mode is on.
                Loader {
                    Layout.fillWidth: true
                    active: ProcessingModeSetting.modeRaw === "privateOffline"
                    visible: active
                    sourceComponent: PrivateModeNotice {
                        text: qsTr("Private mode is on. Your plan and chats come from the cloud; Recent Meetings also lists the meetings stored on this computer.")
                    }
                }

                // The plan area: only the card of the present state is made.
                Loader {
                    Layout.fillWidth: true
                    active: root.planShown && home.planState === "playbook"
                    visible: active
                    sourceComponent: PlaybookMapCard {
                        objectName: "homePlaybookCard"
                        Layout.fillWidth: true
                        snapshot: visible ? home.playbookCard() : undefined
                        cardStyle: "home"
                        hasOpenAction: true
                        onOpened: home.openPlaybook()
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.planShown && home.planState === "loading"
                    visible: active
                    sourceComponent: PlanCard {
                        objectName: "planLoading"
                        RowLayout {
                            width: parent.width
                            height: Math.max(implicitHeight, 92 - 48)
                            spacing: 10
                            Spinner { width: 16; height: 16; running: parent.visible }
                            Text { Layout.fillWidth: true; text: qsTr("Loading your coaching plan..."); font: BrandFont.sans(14); color: Color.inkSubtle }
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.planShown && home.planState === "error"
                    visible: active
                    sourceComponent: PlanCard {
                        objectName: "planError"
                        RowLayout {
                            width: parent.width
                            height: Math.max(implicitHeight, 76 - 48)
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: qsTr("Your coaching context couldn't be loaded"); font: BrandFont.sans(15, Font.DemiBold); color: Color.ink }
                                Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: qsTr("Your recent chats and meetings are still available below."); font: BrandFont.sans(13); color: Color.inkSubtle }
                            }
                            Item { Layout.minimumWidth: 16; implicitWidth: 16 }
                            OutlinePillButton {
                                objectName: "planRetry"
                                pillStyle: PillStyles.outlineStandard
                                text: qsTr("Try again")
                                onClicked: home.retry()
                            }
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.planShown && (home.planState === "oneGoal" || home.planState === "manyGoals")
                    visible: active
                    sourceComponent: PlanCard {
                        id: goalsCard
                        objectName: "planGoals"
                        readonly property bool one: home.planState === "oneGoal"
                        ColumnLayout {
                            width: Math.min(parent.width, 720)
                            spacing: 0
                            PageEyebrow { visible: goalsCard.one; label: qsTr("Your goal") }
                            SectionTitle {
                                objectName: "planGoalsTitle"
                                Layout.fillWidth: true
                                Layout.topMargin: goalsCard.one ? 8 : 0
                                textFormat: Text.PlainText
                                text: goalsCard.one ? (home.activeGoalTitles[0] || "") : qsTr("Which goal needs your focus now?")
                            }
                            Description {
                                objectName: "planGoalsText"
                                Layout.topMargin: goalsCard.one ? 6 : 8
                                text: goalsCard.one
                                    ? qsTr("Turn this into a focused coaching plan with clear phases, weekly commitments, and milestones.")
                                    : qsTr("You have") + " " + home.activeGoalTitles.length + " " + qsTr("active goals. Choose one with your coach to turn into a focused plan.")
                            }
                            FilledPillButton {
                                objectName: "planIntake"
                                Layout.topMargin: 18
                                pillStyle: PillStyles.filledStandard
                                symbol: "arrow.right"
                                symbolSize: 12
                                symbolWeight: Font.DemiBold
                                symbolAfterText: true
                                text: goalsCard.one ? qsTr("Build a plan") : qsTr("Choose a goal")
                                Controls.ToolTip.visible: hovered
                                Controls.ToolTip.text: qsTr("Turn an active goal into a focused coaching plan")
                                onClicked: home.planIntake()
                            }
                        }
                    }
                }
                Loader {
                    Layout.fillWidth: true
                    active: root.planShown && home.planState === "setGoal"
                    visible: active
                    sourceComponent: PlanCard {
                        objectName: "planSetGoal"
                        ColumnLayout {
                            width: Math.min(parent.width, 620)
                            spacing: 0
                            SectionTitle { Layout.fillWidth: true; text: qsTr("What are you working toward?") }
                            Description {
                                Layout.topMargin: 8
                                text: qsTr("Tell your coach the outcome you want. Together, you'll turn it into a clear goal and a focused plan.")
                            }
                            FilledPillButton {
                                objectName: "setGoal"
                                Layout.topMargin: 18
                                pillStyle: PillStyles.filledStandard
                                symbol: "arrow.right"
                                symbolSize: 12
                                symbolWeight: Font.DemiBold
                                symbolAfterText: true
                                text: qsTr("Set a goal")
                                Controls.ToolTip.visible: hovered
                                Controls.ToolTip.text: qsTr("Tell your coach what you want to work toward")
                                onClicked: home.goalIntake()
                            }
                        }
                    }
                }

                // Recent chats.
                ColumnLayout {
                    objectName: "recentChats"
                    visible: home.recentChatCount > 0
                    Layout.fillWidth: true
                    spacing: 14
                    SectionTitle { text: qsTr("Recent Chats") }
                    RowCard {
                        Layout.fillWidth: true
                        RecentList {
                            width: parent.width
                            model: home
                            kind: RecentRow.Chat
                            onOpened: (id) => home.openConversation(id)
                        }
                    }
                }

                // Recent meetings, by day.
                ColumnLayout {
                    objectName: "recentMeetings"
                    visible: home.recentMeetingDayCount > 0
                    Layout.fillWidth: true
                    spacing: 14
                    SectionTitle { text: qsTr("Recent Meetings") }
                    // Columns, not layouts: every width here is the section's.
                    Column {
                        id: days
                        Layout.fillWidth: true
                        spacing: 22
                        Repeater {
                            model: home.recentMeetingDayCount
                            Column {
                                id: day
                                required property int index
                                width: days.width
                                spacing: 10
                                PageEyebrow { objectName: "dayHeading"; label: dayRows.heading }
                                RowCard {
                                    width: day.width
                                    RecentList {
                                        id: dayRows
                                        width: parent.width
                                        model: home
                                        kind: RecentRow.Meeting
                                        day: day.index
                                        onOpened: (id) => home.openMeeting(id)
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
