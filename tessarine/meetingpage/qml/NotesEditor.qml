import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The notes editor: committed when it loses the focus; the placeholder shows only while the
// notes are empty and the editor is not focused, and takes no clicks.
Item {
    id: root
    required property MeetingPageModel page
    implicitHeight: Math.min(200, Math.max(100, editor.implicitHeight)) + error.height

    // Notes that fit leave the wheel to the page around them; only longer notes scroll inside
    // the editor.
    Flickable {
        id: scroller
        width: parent.width
        height: Math.min(200, Math.max(100, editor.implicitHeight))
        interactive: editor.implicitHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Controls.ScrollBar.vertical: Controls.ScrollBar {}
        Controls.TextArea.flickable: Controls.TextArea {
            id: editor
            objectName: "notesEditor"
            // Typing writes through to the model; only a reload from the meeting writes back,
            // so a keystroke never copies the whole text twice.
            Component.onCompleted: text = root.page.edits.editableNotes
            onTextChanged: root.page.edits.editableNotes = text
            Connections {
                target: root.page.edits
                function onEditableTextsReloaded() { editor.text = root.page.edits.editableNotes }
            }
            font: BrandFont.sans(15)
            color: Color.inkSoft
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            padding: 8
            onActiveFocusChanged: if (!activeFocus) root.page.edits.commitNotes()
            background: Rectangle {
                radius: 10
                color: Color.paperSunken
                border.color: Color.hairline
                border.width: 1
            }
        }
    }
    Text {
        objectName: "notesPlaceholder"
        x: 13
        y: 8
        width: root.width - 26
        wrapMode: Text.Wrap
        visible: root.page.edits.editableNotes.length === 0 && !editor.activeFocus
        text: qsTr("Add your own notes, context, or action items for this meeting…")
        font: BrandFont.sans(15)
        color: Color.inkFaint
    }
    Text {
        id: error
        objectName: "notesError"
        anchors.top: scroller.bottom
        anchors.topMargin: text.length > 0 ? 6 : 0
        width: parent.width
        visible: text.length > 0
        height: visible ? implicitHeight + 6 : 0
        text: root.page.edits.notesError
        textFormat: Text.PlainText
        font: BrandFont.sans(12)
        color: Color.danger
        wrapMode: Text.Wrap
    }
}
