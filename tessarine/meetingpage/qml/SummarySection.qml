import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The summary card's body: the Markdown source editor while editing, the summary being written
// (with "Writing…", or the pipeline's status before any text arrives), else the stored summary.
// Markdown is drawn safely: raw HTML stays text, images are never fetched, and only web and mail
// links open.
ColumnLayout {
    id: root
    required property MeetingPageModel page
    spacing: 10

    // The summary look: Source Sans 3 at 15 in ink soft, strong text semibold in ink, headings of
    // levels 1 to 3 at 17, 16 and 15 without margins of their own.
    readonly property var summaryTheme: Object.assign({
        bodyFamily: "Source Sans 3", bodySize: 15, bodyColor: Color.inkSoft,
        strongWeight: 600, strongColor: Color.ink, appLinks: false
    }, Markdown.headingStyle(1, 17), Markdown.headingStyle(2, 16), Markdown.headingStyle(3, 15))

    // A summary that fits leaves the wheel to the page around it; only a longer one scrolls
    // inside the editor.
    Flickable {
        id: summaryScroller
        objectName: "summaryEditorScroller"
        visible: root.page.edits.isEditingSummary
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(300, Math.max(100, summaryEditor.implicitHeight))
        interactive: summaryEditor.implicitHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Controls.ScrollBar.vertical: Controls.ScrollBar {}
        Controls.TextArea.flickable: Controls.TextArea {
            id: summaryEditor
            objectName: "summaryEditor"
            // Typing writes through to the model; only a reload from the meeting writes back,
            // so a keystroke never copies the whole text twice.
            Component.onCompleted: text = root.page.edits.editableSummary
            onTextChanged: root.page.edits.editableSummary = text
            Connections {
                target: root.page.edits
                function onEditableTextsReloaded() { summaryEditor.text = root.page.edits.editableSummary }
            }
            font: BrandFont.sans(15)
            color: Color.inkSoft
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            textFormat: TextEdit.PlainText
            padding: 8
            background: Rectangle {
                radius: 10
                color: Color.paperSunken
                border.color: Color.hairline
                border.width: 1
            }
        }
    }
    Text {
        objectName: "summaryError"
        visible: root.page.edits.isEditingSummary && text.length > 0
        Layout.fillWidth: true
        text: root.page.edits.summaryError
        textFormat: Text.PlainText
        font: BrandFont.sans(12)
        color: Color.danger
        wrapMode: Text.Wrap
    }

    ChatRichText {
        objectName: "summaryMarkdown"
        visible: !root.page.edits.isEditingSummary && (!root.page.values.isStreamingSummary || root.page.values.streamingSummary.length > 0)
        Layout.fillWidth: true
        theme: root.summaryTheme
        text: root.page.values.isStreamingSummary ? root.page.values.streamingSummary : root.page.values.summary
    }
    RowLayout {
        objectName: "summaryWriting"
        visible: !root.page.edits.isEditingSummary && root.page.values.isStreamingSummary && root.page.values.streamingSummary.length > 0
        spacing: 6
        Controls.BusyIndicator { running: parent.visible; implicitWidth: 12; implicitHeight: 12 }
        Text { text: qsTr("Writing…"); font: BrandFont.sans(12); color: Color.inkFaint }
    }
    RowLayout {
        objectName: "summaryStarting"
        visible: !root.page.edits.isEditingSummary && root.page.values.isStreamingSummary && root.page.values.streamingSummary.length === 0
        spacing: 8
        Controls.BusyIndicator { running: parent.visible; implicitWidth: 16; implicitHeight: 16 }
        Text {
            text: root.page.processing ? root.page.processing.statusMessage : ""
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }
}
