import QtQuick
import QtQuick.Layouts
import Tessarine

// Adds a person by hand from a name and an e-mail address. Ends once, through `done`: with the
// saved (or already known) person's id, or with "" on Cancel or Escape.
SheetSurface {
    id: root
    objectName: "newPersonSheet"
    required property PeopleStore peopleStore
    signal done(string personId)

    property string name: ""
    property string email: ""
    property bool saving: false
    property bool failed: false
    readonly property bool canSave: !saving && peopleStore.canAdd(name, email)

    implicitWidth: 380
    implicitHeight: column.implicitHeight + 48

    function save() {
        // Return in a field comes here even while the button is disabled.
        if (!canSave) return
        saving = true
        failed = false
        peopleStore.addPersonFromView(name, email).then(function (personId) {
            root.saving = false
            if (personId.length > 0) root.done(personId)
            else root.failed = true
        })
    }
    function cancel() {
        root.done("")
    }

    Component.onCompleted: nameField.forceActiveFocus()
    Keys.onEscapePressed: cancel()

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 16

        SectionTitle {
            text: "Add a person"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            BrandTextField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: "Name"
                text: root.name
                onTextEdited: root.name = text
                onAccepted: root.save()
                Keys.onEscapePressed: root.cancel()
            }
            BrandTextField {
                objectName: "emailField"
                Layout.fillWidth: true
                placeholderText: "Email"
                text: root.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onTextEdited: root.email = text
                onAccepted: root.save()
                Keys.onEscapePressed: root.cancel()
            }
            Text {
                Layout.fillWidth: true
                text: "The email is how calendar invites and meetings match this person."
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
        Text {
            objectName: "saveFailed"
            Layout.fillWidth: true
            visible: root.failed
            text: "Could not save. Check your connection and try again."
            wrapMode: Text.Wrap
            font: BrandFont.sans(12)
            color: Color.critical
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinePillButton {
                objectName: "cancelButton"
                pillStyle: PillStyles.outlineStandard
                text: "Cancel"
                onClicked: root.cancel()
            }
            FilledPillButton {
                objectName: "addButton"
                pillStyle: PillStyles.filledStandard
                text: root.saving ? "Saving…" : "Add"
                enabled: root.canSave
                onClicked: root.save()
            }
        }
    }
}
