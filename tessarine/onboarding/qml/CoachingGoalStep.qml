import QtQuick
import Tessarine

// The goal step (the drafted goal, editable, locked in with "Lock it in") and the completion
// step that confirms it and hands the profile back.
Column {
    id: root
    required property CoachingOnboardingViewModel model
    readonly property bool done: model.step === "done"
    signal continued()
    spacing: done ? 20 : 14

    // --- goal ---
    CoachBubble {
        visible: !root.done
        width: root.width
        text: root.model.goalBubble
    }
    Rectangle {
        visible: !root.done
        width: root.width
        height: goalColumn.implicitHeight + 36
        radius: 14
        color: Color.forestTint
        Column {
            id: goalColumn
            x: 18; y: 18
            width: parent.width - 36
            spacing: 10
            Row {
                spacing: 7
                PageEyebrow { objectName: "goalEyebrow"; label: root.model.goalEyebrow; color: Color.forest; size: 12 }
                Spinner { visible: root.model.isGoalDrafting; width: 12; height: 12; anchors.verticalCenter: parent.verticalCenter }
            }
            Rectangle {
                objectName: "draftPlaceholder"
                visible: root.model.isGoalDrafting
                width: parent.width
                height: 12 * 2 + 9 + 24
                radius: 10
                color: Color.paperRaised
                Column {
                    x: 12; y: 12
                    spacing: 9
                    Rectangle { width: parent.parent.width - 24; height: 12; radius: 4; color: Color.sandDeep }
                    Rectangle { width: Math.min(390, parent.parent.width - 24); height: 12; radius: 4; color: Color.sandDeep }
                }
            }
            Rectangle {
                visible: !root.model.isGoalDrafting
                width: parent.width
                height: 112
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                TextEdit {
                    id: goalEditor
                    objectName: "goalEditor"
                    anchors.fill: parent
                    anchors.margins: 7
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font: BrandFont.sans(16)
                    color: Color.ink
                    selectByMouse: true
                    text: root.model.goalText
                    onTextChanged: if (text !== root.model.goalText) root.model.goalText = text
                }
            }
        }
    }
    Row {
        objectName: "saveError"
        visible: !root.done && root.model.errorMessage.length > 0
        width: root.width
        spacing: 6
        Icon { symbol: "exclamationmark.triangle.fill"; size: 14; color: Color.critical }
        Text {
            width: parent.width - 20
            text: root.model.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(14)
            color: Color.critical
        }
    }
    Row {
        visible: !root.done
        spacing: 10
        FilledPillButton {
            objectName: "lockInButton"
            pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
            enabled: root.model.canCommitGoal
            symbol: root.model.isSaving ? "arrow.triangle.2.circlepath" : "checkmark"
            text: root.model.isSaving ? "Saving…" : "Lock it in"
            onClicked: root.model.completeFromView()
        }
        OutlinePillButton {
            objectName: "backButton"
            pillStyle: PillStyles.makeOutline(40, 18, 15, Font.Bold, Color.ink, Color.hairlineStrong)
            enabled: !root.model.isGoalDrafting && !root.model.isSaving
            opacity: 1
            text: "Back"
            onClicked: root.model.goBack()
        }
    }

    // --- done ---
    Column {
        visible: root.done
        width: root.width
        topPadding: 18
        bottomPadding: 18
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 56; height: 56; radius: 28
            color: Color.forestTint
            Icon { anchors.centerIn: parent; symbol: "checkmark"; size: 25; font.weight: Font.Bold; color: Color.forest }
        }
        SectionTitle { anchors.horizontalCenter: parent.horizontalCenter; size: 28; text: "You're set." }
        MarkdownText {
            objectName: "completionSentence"
            visible: markdown.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(460, parent.width)
            horizontalAlignment: Text.AlignHCenter
            markdown: root.model.completionSentence
            color: Color.inkSubtle
        }
    }
    Rectangle {
        visible: root.done
        width: root.width
        height: savedColumn.implicitHeight + 40
        radius: 14
        color: Color.forestTint
        Column {
            id: savedColumn
            x: 22; y: 20
            width: parent.width - 44
            spacing: 7
            PageEyebrow { label: root.model.goalEyebrow; color: Color.forest; size: 12 }
            Text {
                objectName: "savedGoal"
                width: parent.width
                text: root.model.goalText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(17, Font.Medium)
                color: Color.ink
                lineHeight: 1.15
            }
        }
    }
    FilledPillButton {
        objectName: "continueSetupButton"
        visible: root.done
        anchors.horizontalCenter: parent.horizontalCenter
        pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
        symbol: "arrow.right"
        symbolSize: 13
        symbolWeight: Font.DemiBold
        symbolAfterText: true
        text: "Continue setup"
        onClicked: root.continued()
    }
    Text {
        visible: root.done
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        text: "Saved. Your goal and what I learned about you now power your coaching."
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }
}
