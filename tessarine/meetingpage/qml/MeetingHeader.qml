import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import Tessarine

// The top of the classic page: the editable title (committed when it loses the focus: Return,
// Tab or a click elsewhere) with the chapter-analysis entry and the delete button, the date and
// length, the people of the meeting and the linked job.
ColumnLayout {
    id: root
    required property MeetingPageModel page
    // Filled by the people section.
    property alias peopleSlot: peopleHolder.data
    spacing: 8

    RowLayout {
        objectName: "titleRow"
        Layout.fillWidth: true
        spacing: 10
        T.TextField {
            id: titleField
            objectName: "titleField"
            Layout.fillWidth: true
            text: root.page.edits.editableTitle
            onTextEdited: root.page.edits.editableTitle = text
            placeholderText: qsTr("Meeting title")
            font: BrandFont.tracked(BrandFont.serif(32), -0.3)
            // A line edit scrolls to its cursor, which a set text puts at the end: out of the
            // editor, a title wider than the header would lose its first words. There it is
            // drawn whole from its start instead and elided at its end.
            color: activeFocus ? Color.ink : "transparent"
            clip: true
            placeholderTextColor: Color.inkFaint
            selectionColor: Color.forestTint
            selectedTextColor: Color.ink
            selectByMouse: true
            implicitHeight: Math.max(44, contentHeight)
            onAccepted: focus = false
            onActiveFocusChanged: if (!activeFocus) root.page.edits.commitTitle()
            Text {
                objectName: "titleShown"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: !titleField.activeFocus && titleField.length > 0
                text: titleField.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: titleField.font
                color: Color.ink
            }
            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                text: titleField.placeholderText
                textFormat: Text.PlainText
                font: titleField.font
                color: titleField.placeholderTextColor
                visible: !titleField.length && !titleField.preeditText
            }
        }
        ChapterAnalysisEntry { page: root.page }
        DeleteMeetingButton { page: root.page }
    }
    Text {
        objectName: "titleError"
        visible: text.length > 0
        text: root.page.edits.titleError
        textFormat: Text.PlainText
        font: BrandFont.sans(12)
        color: Color.danger
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Text {
        objectName: "dateLine"
        text: root.page.values.dateLine
        textFormat: Text.PlainText
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }

    Item {
        id: peopleHolder
        objectName: "peopleRow"
        Layout.fillWidth: true
        implicitHeight: childrenRect.height
        visible: children.length > 0
    }

    RowLayout {
        objectName: "jobRow"
        Layout.fillWidth: true
        spacing: 8
        Row {
            spacing: 5
            Icon { symbol: "briefcase"; size: 13; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
            Text { text: qsTr("Linked job"); font: BrandFont.sans(13); color: Color.inkSubtle }
        }
        Controls.AbstractButton {
            objectName: "jobChip"
            visible: root.page.jobs.hasLinkedJob
            onClicked: root.page.jobs.openLinkedJob()
            implicitHeight: 26
            implicitWidth: chipRow.implicitWidth + 20
            background: Rectangle {
                radius: height / 2
                color: Color.paperRaised
                border.color: Color.hairline
                border.width: 1
            }
            contentItem: Item {
                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text { text: root.page.jobs.linkedJobCompany; textFormat: Text.PlainText; font: BrandFont.sans(13, Font.DemiBold); color: Color.inkSoft }
                    Text { text: root.page.jobs.linkedJobTitle; textFormat: Text.PlainText; font: BrandFont.sans(13); color: Color.inkSubtle; elide: Text.ElideRight }
                }
            }
        }
        PageIconButton {
            objectName: "unlinkJob"
            visible: root.page.jobs.hasLinkedJob
            symbol: "xmark"
            symbolSize: 9
            symbolBold: true
            tooltip: qsTr("Unlink job")
            onClicked: root.page.jobs.unlinkJob()
        }
        Controls.AbstractButton {
            objectName: "linkJobButton"
            visible: !root.page.jobs.hasLinkedJob
            onClicked: root.page.jobs.openJobPicker()
            contentItem: Text { text: qsTr("Link to job..."); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
        }
        Item { Layout.fillWidth: true }
    }
}
