import QtQuick
import QtQuick.Templates as T
import Tessarine

// The profile step: a spinner while the research still runs, else the researched profile
// rendered (safely: it is outside text) or open for editing as Markdown.
Column {
    id: root
    required property CoachingOnboardingViewModel model
    spacing: 18

    Column {
        objectName: "profileWaiting"
        visible: root.model.showsProfileWaiting
        width: root.width
        topPadding: 60
        bottomPadding: 60
        spacing: 14
        Spinner { width: 32; height: 32; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.statusLine
            textFormat: Text.PlainText
            font: BrandFont.sans(17, Font.DemiBold)
            color: Color.ink
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Almost done with my homework — a few more seconds."
            font: BrandFont.sans(15)
            color: Color.inkSubtle
        }
    }

    CoachBubble {
        visible: !root.model.showsProfileWaiting
        width: root.width
        text: root.model.isEditingProfile
              ? "Homework's done. This becomes your coaching context. Fix anything I got wrong."
              : "Homework's done. Here's my read — this becomes your coaching context, the starting point I'll work from. If anything's off, you can edit it right here."
    }
    Card {
        objectName: "profileCard"
        visible: !root.model.showsProfileWaiting && !root.model.isEditingProfile
        width: root.width
        padding: 22
        // The reader may select the profile and copy it.
        SelectableMarkdownText {
            objectName: "profileText"
            width: parent.width
            markdown: root.model.profileMarkdown
            theme: root.model.profileTheme
        }
    }
    Rectangle {
        visible: !root.model.showsProfileWaiting && root.model.isEditingProfile
        width: root.width
        height: Math.max(330, profileEditor.implicitHeight + 20)
        radius: 14
        color: Color.paperRaised
        border.color: Color.hairline
        TextEdit {
            id: profileEditor
            objectName: "profileEditor"
            x: 10; y: 10
            width: parent.width - 20
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.family: "monospace"
            font.pixelSize: 14
            color: Color.inkSoft
            selectByMouse: true
            text: root.model.profileMarkdown
            onTextChanged: if (text !== root.model.profileMarkdown) root.model.profileMarkdown = text
        }
    }
    Row {
        visible: !root.model.showsProfileWaiting
        spacing: 10
        FilledPillButton {
            objectName: "looksGoodButton"
            visible: !root.model.isEditingProfile
            pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
            symbol: "checkmark"
            text: "Looks good"
            onClicked: root.model.acceptProfile()
        }
        OutlinePillButton {
            objectName: "makeEditsButton"
            visible: !root.model.isEditingProfile
            pillStyle: PillStyles.makeOutline(40, 18, 15, Font.Bold, Color.ink, Color.hairlineStrong)
            text: "Make edits"
            onClicked: root.model.beginProfileEdit()
        }
        FilledPillButton {
            objectName: "doneEditingButton"
            visible: root.model.isEditingProfile
            pillStyle: PillStyles.makeFilled(Color.forest, 40, 20, 15, false)
            symbol: "checkmark"
            text: "Done editing"
            onClicked: root.model.finishProfileEdit()
        }
    }
}
