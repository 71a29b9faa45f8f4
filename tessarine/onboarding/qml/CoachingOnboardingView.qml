import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The coaching set-up: five stages of progress over one card with the current step. It owns
// its model for its whole life; every control calls one of the model's operations.
Rectangle {
    id: root
    objectName: "coachingOnboarding"
    // With the profile text when the user continues from the last step.
    signal completed(string profileMarkdown)
    readonly property CoachingOnboardingViewModel model: CoachingOnboardingViewModel {}
    readonly property string step: model.step
    color: Color.paperSunken

    // The field holding the keyboard focus: "linkedin", "context" or none.
    property string focusedField: ""
    // The keyboard focus after a change of step, once the new content exists: the step's field,
    // else the open address edit after a failed lookup, else no field at all.
    function moveFocus() {
        focusedField = model.focusedField
        if (focusedField === "context") answerEditor.forceActiveFocus()
        else if (focusedField === "linkedin") linkField.forceActiveFocus()
        else if (step === "waiting" && model.isEditingLinkedInAfterFailure) retryLinkField.forceActiveFocus()
        else root.forceActiveFocus()
    }
    Connections {
        target: root.model
        function onStepChanged() {
            root.model.trackStepViewed()
            stepIn.restart()
            Qt.callLater(root.moveFocus)
        }
    }
    Component.onCompleted: {
        model.screenAppeared()
        Qt.callLater(root.moveFocus)
    }
    Component.onDestruction: model.screenDisappeared()

    Controls.ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: pageHolder.height
        Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

        Item {
            id: pageHolder
            width: scroll.availableWidth
            height: Math.max(root.height, page.implicitHeight + page.y + 64)

            Column {
                id: page
                objectName: "setupPage"
                width: Math.min(720, parent.width - 84)
                anchors.horizontalCenter: parent.horizontalCenter
                y: root.model.topPadding(root.height)
                spacing: 18

                OnboardingStepDots {
                    objectName: "stepDots"
                    width: page.width
                    currentIndex: root.model.header.stage
                    labels: root.model.stageLabels
                }

                Card {
                    id: card
                    width: page.width
                    padding: 28
                    Column {
                        width: card.availableWidth
                        spacing: 20
                        Column {
                            width: parent.width
                            spacing: 8
                            PageEyebrow {
                                objectName: "stepEyebrow"
                                label: root.model.header.eyebrow
                                color: Color.forest
                                size: 12
                            }
                            PageTitle { textFormat: Text.PlainText; objectName: "stepTitle"; width: parent.width; text: root.model.header.title }
                            Text {
                                width: parent.width
                                text: root.model.header.subtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(15)
                                color: Color.inkSubtle
                                lineHeight: 1.15
                            }
                        }
                        RowDivider { width: parent.width }

                        Column {
                            id: content
                            objectName: "stepContent"
                            width: parent.width
                            spacing: root.model.header.contentSpacing
                            // A new step fades in while it moves in from the trailing edge.
                            transform: Translate { id: stepShift }
                            ParallelAnimation {
                                id: stepIn
                                NumberAnimation { target: content; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
                                NumberAnimation { target: stepShift; property: "x"; from: content.width; to: 0; duration: 200; easing.type: Easing.InOutQuad }
                            }

                            // --- linkedin ---
                            CoachBubble {
                                visible: root.step === "linkedin"
                                width: parent.width
                                text: "Hey, I'm your coach. 👋 Before we dive in — drop your LinkedIn and I'll do my homework on you while we talk, so you don't have to recite your résumé at me."
                            }
                            Column {
                                visible: root.step === "linkedin"
                                width: parent.width
                                spacing: 12
                                BrandTextField {
                                    id: linkField
                                    objectName: "linkField"
                                    width: parent.width
                                    minimumHeight: 40
                                    font: BrandFont.sans(16)
                                    placeholderText: "linkedin.com/in/your-name"
                                    text: root.model.linkedinURL
                                    onTextEdited: root.model.linkedinURL = text
                                    onAccepted: root.model.submitLinkedIn()
                                }
                                FilledPillButton {
                                    objectName: "homeworkButton"
                                    pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
                                    symbol: "magnifyingglass"
                                    text: "Do your homework"
                                    enabled: root.model.canSubmitLinkedIn
                                    onClicked: root.model.submitLinkedIn()
                                }
                            }

                            // --- path ---
                            HomeworkTicker {
                                visible: root.step === "path"
                                status: root.model.researchStatus
                                text: root.model.tickerText
                            }
                            CoachBubble {
                                visible: root.step === "path"
                                width: parent.width
                                Text {
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    textFormat: Text.StyledText
                                    font: BrandFont.sans(16)
                                    color: Color.inkSoft
                                    lineHeight: 1.15
                                    text: "While I read up on you, the important part: <b>what are you actually here to do?</b> Pick the one that's pulling at you most right now."
                                }
                            }
                            RowCard {
                                visible: root.step === "path"
                                width: parent.width
                                Repeater {
                                    model: root.model.paths
                                    Column {
                                        id: pathRow
                                        required property var modelData
                                        required property int index
                                        width: parent.width
                                        RowDivider { visible: pathRow.index > 0; width: parent.width }
                                        HoverRow {
                                            objectName: "path_" + pathRow.modelData.id
                                            width: parent.width
                                            onClicked: root.model.selectPathById(pathRow.modelData.id)
                                            Row {
                                                spacing: 14
                                                width: pathRow.width - 36
                                                IconTile { symbol: pathRow.modelData.icon; anchors.verticalCenter: parent.verticalCenter }
                                                Column {
                                                    spacing: 3
                                                    // What the tile and the chevron leave: the
                                                    // chevron keeps to the trailing edge.
                                                    width: parent.width - 36 - pathChevron.width - 2 * parent.spacing
                                                    anchors.verticalCenter: parent.verticalCenter
                                                    Text { textFormat: Text.PlainText; text: pathRow.modelData.label; font: BrandFont.sans(15, Font.DemiBold); color: Color.ink }
                                                    Text { textFormat: Text.PlainText; text: pathRow.modelData.description; font: BrandFont.sans(13); color: Color.inkSubtle }
                                                }
                                                Icon { id: pathChevron; objectName: "pathChevron"; symbol: "chevron.right"; size: 11; font.weight: Font.DemiBold; color: Color.inkFaint; anchors.verticalCenter: parent.verticalCenter }
                                            }
                                        }
                                    }
                                }
                            }

                            // --- context ---
                            Rectangle {
                                objectName: "pathChip"
                                visible: root.step === "context" && root.model.hasSelectedPath
                                width: chipRow.implicitWidth + 24
                                height: 28
                                radius: 14
                                color: Color.forestTint
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 6
                                    Icon { symbol: root.model.selectedPath.icon || ""; size: 13; color: Color.forest; anchors.verticalCenter: parent.verticalCenter }
                                    Text { textFormat: Text.PlainText; text: root.model.selectedPath.label || ""; font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                                }
                            }
                            CoachBubble {
                                visible: root.step === "context" && root.model.hasSelectedPath
                                width: parent.width
                                text: root.model.selectedPath.question || ""
                            }
                            Rectangle {
                                visible: root.step === "context"
                                width: parent.width
                                height: 116
                                radius: 10
                                color: Color.paperRaised
                                border.color: answerEditor.activeFocus ? Qt.rgba(Color.forest.r, Color.forest.g, Color.forest.b, 0.6) : Color.hairline
                                border.width: answerEditor.activeFocus ? 1.5 : 1
                                Text {
                                    visible: root.model.contextAnswer.length === 0
                                    x: 13; y: 14
                                    text: "A sentence or two is plenty…"
                                    font: BrandFont.sans(16)
                                    color: Color.inkFaint
                                }
                                TextEdit {
                                    id: answerEditor
                                    objectName: "answerEditor"
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    topPadding: 6
                                    leftPadding: 5
                                    wrapMode: TextEdit.Wrap
                                    textFormat: TextEdit.PlainText
                                    font: BrandFont.sans(16)
                                    color: Color.inkSoft
                                    selectByMouse: true
                                    text: root.model.contextAnswer
                                    onTextChanged: if (text !== root.model.contextAnswer) root.model.contextAnswer = text
                                }
                            }
                            Item {
                                visible: root.step === "context"
                                width: parent.width
                                height: 40
                                FilledPillButton {
                                    objectName: "contextContinueButton"
                                    width: Math.max(120, implicitWidth)
                                    pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
                                    text: "Continue"
                                    enabled: root.model.canSubmitContext
                                    onClicked: root.model.submitContext()
                                }
                                HomeworkTicker {
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    status: root.model.researchStatus
                                    text: root.model.tickerText
                                }
                            }

                            // --- waiting: the research failed ---
                            CoachBubble {
                                visible: root.step === "waiting" && root.model.researchStatus === "error"
                                width: parent.width
                                Text {
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    text: "I couldn't finish the LinkedIn lookup."
                                    font: BrandFont.sans(16)
                                    color: Color.inkSoft
                                    lineHeight: 1.15
                                }
                                Text {
                                    objectName: "researchError"
                                    visible: root.model.researchErrorMessage.length > 0
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                    text: root.model.researchErrorMessage
                                    font: BrandFont.sans(15)
                                    color: Color.inkSubtle
                                }
                            }
                            Row {
                                visible: root.step === "waiting" && root.model.researchStatus === "error"
                                         && !root.model.isEditingLinkedInAfterFailure
                                spacing: 10
                                FilledPillButton {
                                    objectName: "retryButton"
                                    pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
                                    text: "Try lookup again"
                                    onClicked: root.model.retryResearch()
                                }
                                OutlinePillButton {
                                    objectName: "editLinkButton"
                                    pillStyle: PillStyles.makeOutline(40, 18, 15, Font.Bold, Color.ink, Color.hairlineStrong)
                                    text: "Edit LinkedIn URL"
                                    onClicked: {
                                        root.model.beginLinkedInEdit()
                                        Qt.callLater(() => retryLinkField.forceActiveFocus())
                                    }
                                }
                            }
                            Card {
                                objectName: "editLinkCard"
                                visible: root.step === "waiting" && root.model.researchStatus === "error"
                                         && root.model.isEditingLinkedInAfterFailure
                                width: parent.width
                                padding: 16
                                Column {
                                    width: parent.width
                                    spacing: 10
                                    Text { text: "LinkedIn URL"; font: BrandFont.sans(14, Font.DemiBold); color: Color.inkMuted }
                                    BrandTextField {
                                        id: retryLinkField
                                        objectName: "retryLinkField"
                                        width: parent.width
                                        minimumHeight: 40
                                        font: BrandFont.sans(16)
                                        placeholderText: "https://linkedin.com/in/your-profile"
                                        text: root.model.linkedinURL
                                        onTextEdited: root.model.linkedinURL = text
                                        onAccepted: root.model.retryResearch()
                                    }
                                    Row {
                                        spacing: 10
                                        FilledPillButton {
                                            objectName: "tryUrlButton"
                                            pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
                                            text: "Try this URL"
                                            enabled: root.model.canSubmitLinkedIn
                                            onClicked: root.model.retryResearch()
                                        }
                                        OutlinePillButton {
                                            objectName: "cancelEditButton"
                                            pillStyle: PillStyles.makeOutline(40, 18, 15, Font.Bold, Color.ink, Color.hairlineStrong)
                                            text: "Cancel"
                                            onClicked: root.model.cancelLinkedInEdit()
                                        }
                                    }
                                }
                            }
                            OutlinePillButton {
                                objectName: "skipButton"
                                visible: root.step === "waiting" && root.model.researchStatus === "error"
                                pillStyle: PillStyles.makeOutline(40, 18, 15, Font.Bold, Color.ink, Color.hairlineStrong)
                                text: "Keep going without it"
                                onClicked: root.model.skipResearch()
                            }
                            // A tour made afresh whenever the research runs again after a failure.
                            Loader {
                                objectName: "tourLoader"
                                active: root.step === "waiting" && root.model.researchStatus !== "error"
                                        && root.model.hasSelectedPath
                                visible: active
                                width: parent.width
                                sourceComponent: EducationTour {
                                    width: content.width
                                    // The last card's title follows the research.
                                    cards: { root.model.researchStatus; return root.model.tourCards() }
                                    ready: root.model.researchStatus === "done"
                                    actionFor: (index, ready) => root.model.tourAction(index)
                                    onReveal: root.model.revealProfile()
                                }
                            }

                            // --- profile, goal and done ---
                            Loader {
                                active: root.step === "profile"
                                visible: active
                                width: parent.width
                                sourceComponent: CoachingProfileStep { width: content.width; model: root.model }
                            }
                            Loader {
                                active: root.step === "goal" || root.step === "done"
                                visible: active
                                width: parent.width
                                sourceComponent: CoachingGoalStep {
                                    width: content.width
                                    model: root.model
                                    onContinued: {
                                        root.model.enterApp()
                                        root.completed(root.model.profileMarkdown)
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
