import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Dialogs as Dialogs
import QtQuick.Layouts
import Tessarine

// The about-me page: goals, resume, profile basics, background and custom instructions in five
// collapsible cards, with an action bar that saves the profile fields.
Rectangle {
    id: root
    objectName: "aboutMeView"
    required property ProfileStore profileStore
    // The page's own store, unless one is handed in; made with the page so that no binding
    // ever reads a missing store.
    property AboutMeStore aboutMeStore: AboutMeStore {}

    property bool isAddingGoal: false
    property bool isGoalsExpanded: false
    property bool isResumeExpanded: false
    property bool isProfileExpanded: false
    property bool isBackgroundExpanded: false
    property bool isInstructionsExpanded: false

    readonly property string errorText: profileStore.errorMessage.length > 0
                                        ? profileStore.errorMessage : aboutMeStore.errorMessage

    color: Color.paperSunken

    // Every showing records the screen and reloads both stores.
    function appear() {
        if (!visible) return
        AccountViews.screen("About Me")
        profileStore.startLoadProfile()
        aboutMeStore.startLoad()
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    function pickResume() {
        resumeDialog.open()
    }

    // One file, PDF, plain text, DOCX or Markdown; nothing happens on cancel. The desktop's own
    // file dialog where its platform offers one.
    Dialogs.FileDialog {
        id: resumeDialog
        objectName: "resumeDialog"
        // The page's window, which it may get only after the dialog was made.
        parentWindow: root.Window.window
        title: "Choose your resume"
        fileMode: Dialogs.FileDialog.OpenFile
        currentFolder: AccountViews.documentsFolder()
        nameFilters: ["Resume (*.pdf *.txt *.docx *.md)"]
        onAccepted: root.aboutMeStore.startUploadResume(selectedFile)
    }

    Controls.ScrollView {
        id: scroll
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: divider.top
        contentWidth: availableWidth
        Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

        PageContent {
            width: scroll.availableWidth

            Column {
                Layout.fillWidth: true
                spacing: 6
                bottomPadding: 22
                PageTitle { text: "About Me" }
                Text {
                    objectName: "aboutMeIntro"
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Context about you that powers your coaching experience."
                    font: BrandFont.sans(14)
                    color: Color.inkSubtle
                }
            }

            Column {
                Layout.fillWidth: true
                spacing: 12

                AboutSectionCard {
                    objectName: "goalsCard"
                    title: "Goals"
                    icon: "target"
                    bodySpacing: 10
                    isExpanded: root.isGoalsExpanded
                    toggle: function () { root.isGoalsExpanded = !root.isGoalsExpanded }
                    accessory: TagPill {
                        objectName: "activeGoalsPill"
                        visible: root.aboutMeStore.goals.activeCount > 0
                        text: root.aboutMeStore.goals.activeCount + " active"
                    }

                    Loader {
                        width: parent.width
                        active: root.isAddingGoal
                        visible: active
                        sourceComponent: NewGoalForm {
                            store: root.aboutMeStore
                            closeForm: function () { root.isAddingGoal = false }
                        }
                    }
                    OutlinePillButton {
                        objectName: "newGoalButton"
                        visible: !root.isAddingGoal
                        width: parent.width
                        pillStyle: PillStyles.outlineStandard
                        symbol: "plus"
                        text: "New goal"
                        onClicked: root.isAddingGoal = true
                    }
                    Spinner {
                        objectName: "goalsProgress"
                        visible: root.aboutMeStore.isLoading && root.aboutMeStore.goals.count === 0
                        running: visible
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 20
                        height: visible ? 36 : 0
                    }
                    Text {
                        objectName: "noGoalsLine"
                        width: parent.width
                        wrapMode: Text.Wrap
                        visible: !(root.aboutMeStore.isLoading && root.aboutMeStore.goals.count === 0)
                                 && root.aboutMeStore.goals.count === 0 && !root.isAddingGoal
                        text: "No goal yet. Add one above, or set one with your coach."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                    Repeater {
                        model: root.aboutMeStore.goals
                        GoalCard {
                            required property string goalId
                            objectName: "goalCard_" + goalId
                            store: root.aboutMeStore
                        }
                    }
                }

                AboutSectionCard {
                    objectName: "resumeCard"
                    title: "Resume"
                    icon: "doc.text"
                    bodySpacing: 12
                    isExpanded: root.isResumeExpanded
                    toggle: function () { root.isResumeExpanded = !root.isResumeExpanded }
                    accessory: Text {
                        objectName: "resumeHeaderName"
                        visible: root.aboutMeStore.hasResume && !root.isResumeExpanded
                        width: visible ? Math.min(implicitWidth, 240) : 0
                        text: root.aboutMeStore.resumeFilename
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }

                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Upload your resume so your coach has your full background to work from."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                    Rectangle {
                        objectName: "resumeRow"
                        width: parent.width
                        height: resumeRow.implicitHeight + 24
                        radius: 10
                        color: Color.paperSunken
                        border.color: Color.hairline
                        border.width: 1
                        Row {
                            id: resumeRow
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 32
                            spacing: 12
                            Icon {
                                id: resumeSymbol
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: root.aboutMeStore.hasResume ? "doc.text" : "doc.badge.plus"
                                size: 15
                                color: root.aboutMeStore.hasResume ? Color.forest : Color.inkSubtle
                            }
                            Column {
                                id: resumeText
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                width: parent.width - resumeSymbol.width - resumeButtons.width - 2 * parent.spacing
                                Text {
                                    objectName: "resumeName"
                                    width: parent.width
                                    text: root.aboutMeStore.hasResume ? root.aboutMeStore.resumeFilename
                                                                      : "No resume uploaded"
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font: BrandFont.sans(15, root.aboutMeStore.hasResume ? Font.DemiBold : Font.Normal)
                                    color: root.aboutMeStore.hasResume ? Color.ink : Color.inkSubtle
                                }
                                Text {
                                    objectName: "resumeCount"
                                    visible: root.aboutMeStore.hasResume
                                    width: parent.width
                                    elide: Text.ElideRight
                                    text: AccountViews.groupedNumber(root.aboutMeStore.resumeCharacterCount)
                                          + " characters extracted"
                                    textFormat: Text.PlainText
                                    font: BrandFont.sans(13)
                                    color: Color.inkSubtle
                                }
                            }
                            Row {
                                id: resumeButtons
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 8
                                OutlinePillButton {
                                    objectName: "replaceResumeButton"
                                    visible: root.aboutMeStore.hasResume
                                    enabled: !root.aboutMeStore.isUploadingResume
                                    pillStyle: PillStyles.outlineCompact
                                    text: "Replace"
                                    onClicked: root.pickResume()
                                }
                                OutlinePillButton {
                                    objectName: "removeResumeButton"
                                    visible: root.aboutMeStore.hasResume
                                    enabled: !root.aboutMeStore.isUploadingResume
                                    pillStyle: PillStyles.outlineCompact
                                    symbol: "trash"
                                    onClicked: root.aboutMeStore.startRemoveResume()
                                }
                                OutlinePillButton {
                                    objectName: "uploadResumeButton"
                                    visible: !root.aboutMeStore.hasResume
                                    enabled: !root.aboutMeStore.isUploadingResume
                                    pillStyle: PillStyles.outlineCompact
                                    text: root.aboutMeStore.isUploadingResume ? "" : "Upload (PDF, DOCX, TXT, MD)"
                                    width: root.aboutMeStore.isUploadingResume ? 60 : implicitWidth
                                    Spinner {
                                        anchors.centerIn: parent
                                        visible: root.aboutMeStore.isUploadingResume
                                        running: visible
                                        width: 16
                                        height: 16
                                    }
                                    onClicked: root.pickResume()
                                }
                            }
                        }
                    }
                }

                AboutSectionCard {
                    objectName: "profileCard"
                    title: "Profile"
                    icon: "person"
                    bodySpacing: 14
                    isExpanded: root.isProfileExpanded
                    toggle: function () { root.isProfileExpanded = !root.isProfileExpanded }

                    Text {
                        objectName: "profileIntro"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "The basics, used to personalize coaching and analysis."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                    Repeater {
                        model: [{ label: "Full Name", key: "fullName" },
                                { label: "Job Title", key: "jobTitle" },
                                { label: "Company", key: "companyName" }]
                        Column {
                            id: fieldRow
                            required property var modelData
                            width: parent ? parent.width : 0
                            spacing: 6
                            Text {
                                text: fieldRow.modelData.label
                                textFormat: Text.PlainText
                                font: BrandFont.sans(13, Font.DemiBold)
                                color: Color.inkMuted
                            }
                            BrandTextField {
                                objectName: "field_" + fieldRow.modelData.key
                                width: parent.width
                                placeholderText: fieldRow.modelData.label
                                text: root.profileStore[fieldRow.modelData.key]
                                onTextEdited: root.profileStore[fieldRow.modelData.key] = text
                            }
                        }
                    }
                }

                AboutSectionCard {
                    objectName: "backgroundCard"
                    title: "Your Background"
                    icon: "note.text"
                    isExpanded: root.isBackgroundExpanded
                    toggle: function () { root.isBackgroundExpanded = !root.isBackgroundExpanded }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Your role, experience, and goals. Used as context for job fit analysis."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                    AccountTextEditor {
                        objectName: "backgroundEditor"
                        width: parent.width
                        minimumHeight: 180
                        lineSpacing: 2
                        text: root.profileStore.backgroundMarkdown
                        onTextChanged: if (text !== root.profileStore.backgroundMarkdown)
                                           root.profileStore.backgroundMarkdown = text
                    }
                }

                AboutSectionCard {
                    objectName: "instructionsCard"
                    title: "Custom Instructions"
                    icon: "sparkles"
                    isExpanded: root.isInstructionsExpanded
                    toggle: function () { root.isInstructionsExpanded = !root.isInstructionsExpanded }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Advanced: the instructions that steer how your coach responds. Managed automatically; edit if you want to fine-tune it."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                    AccountTextEditor {
                        objectName: "instructionsEditor"
                        width: parent.width
                        minimumHeight: 140
                        lineSpacing: 2
                        text: root.profileStore.systemPrompt
                        onTextChanged: if (text !== root.profileStore.systemPrompt)
                                           root.profileStore.systemPrompt = text
                    }
                }
            }
        }
    }

    RowDivider {
        id: divider
        anchors.bottom: actionBar.top
        width: parent.width
    }

    Item {
        id: actionBar
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        width: Math.min(parent.width, 1120)
        height: barRow.implicitHeight + 28
        Row {
            id: barRow
            x: 32
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 64
            spacing: 12
            Text {
                id: errorLine
                objectName: "errorLine"
                visible: root.errorText.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, barRow.width - saveButton.width - savedText.width - 3 * barRow.spacing)
                text: root.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: BrandFont.sans(13)
                color: Color.critical
            }
            Text {
                id: savedText
                objectName: "savedText"
                visible: root.profileStore.didSave
                anchors.verticalCenter: parent.verticalCenter
                text: "Saved"
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.positive
            }
            Item {
                height: 1
                width: Math.max(0, barRow.width - (errorLine.visible ? errorLine.width + barRow.spacing : 0)
                                - (savedText.visible ? savedText.width + barRow.spacing : 0)
                                - saveButton.width - barRow.spacing)
            }
            FilledPillButton {
                id: saveButton
                objectName: "saveProfileButton"
                anchors.verticalCenter: parent.verticalCenter
                enabled: !root.profileStore.isSaving
                pillStyle: PillStyles.filledStandard
                text: "Save"
                onClicked: root.profileStore.startSaveProfile()
            }
        }
    }
}
