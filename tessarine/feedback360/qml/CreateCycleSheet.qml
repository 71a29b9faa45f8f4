import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// Starts a 360 feedback cycle from a title, an optional description and an optional due date.
// Closes (through `done`) once the store gave the new cycle back, or on Cancel; a failed
// creation keeps what was typed and shows the store's message.
SheetSurface {
    id: root
    objectName: "createCycleSheet"
    required property Feedback360Store feedback360Store
    signal done()

    property string title: ""
    property string description: ""
    property bool hasDueDate: false
    // Two weeks ahead, at this moment's time of day; the picker changes only the day.
    property date dueDate: Feedback360Forms.initialDueDate(new Date())
    property bool isSaving: false
    property string failure: ""
    readonly property bool isCreateDisabled: isSaving || !Feedback360Forms.canCreate(title)

    // 420 high, and taller when the due date's row or a failure's message needs it: a fixed
    // height would push the footer's buttons out of the sheet.
    implicitWidth: 460
    implicitHeight: Math.max(420, content.implicitHeight)
    width: implicitWidth
    height: implicitHeight

    function save() {
        if (isCreateDisabled) return
        isSaving = true
        failure = ""
        const due = hasDueDate ? dueDate : new Date(NaN)
        feedback360Store.createCycleFromView(Feedback360Forms.trimmed(title), Feedback360Forms.trimmed(description), due)
            .then(function (cycleId) {
                if (cycleId.length > 0) {
                    root.done()
                    return
                }
                root.isSaving = false
                root.failure = root.feedback360Store.errorMessage.length > 0
                    ? root.feedback360Store.errorMessage : qsTr("The cycle could not be created.")
            })
    }

    Keys.onEscapePressed: root.done()

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 22
            Layout.bottomMargin: 16
            SectionTitle { text: qsTr("New 360 Feedback Cycle") }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "headerCancel"
                text: qsTr("Cancel")
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.inkSubtle
                TapHandler { onTapped: root.done() }
            }
        }
        RowDivider { Layout.fillWidth: true }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 20
            Layout.bottomMargin: 20
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text { text: qsTr("Title"); font: BrandFont.sans(13, Font.DemiBold); color: Color.inkMuted }
                BrandTextField {
                    id: titleField
                    objectName: "titleField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("e.g. Q1 Performance Review")
                    text: root.title
                    onTextEdited: root.title = text
                    Component.onCompleted: forceActiveFocus()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text { text: qsTr("Description (optional)"); font: BrandFont.sans(13, Font.DemiBold); color: Color.inkMuted }
                Rectangle {
                    Layout.fillWidth: true
                    // Two to four lines, then it scrolls. The height is whole lines of the text
                    // as laid out (not a guess from the font size), so a scrolled text shows
                    // whole lines, the first as well as the last.
                    readonly property real lineHeight: descriptionField.contentHeight / Math.max(1, descriptionField.lineCount)
                    implicitHeight: Math.max(lineHeight * 2, Math.min(lineHeight * 4, descriptionField.contentHeight)) + 16 + 8
                    radius: 10
                    color: Color.paperRaised
                    border.color: Color.hairline
                    Flickable {
                        id: descriptionFlick
                        anchors.fill: parent
                        anchors.margins: 4
                        anchors.topMargin: 12
                        anchors.bottomMargin: 12
                        contentHeight: descriptionField.contentHeight
                        clip: true
                        Controls.TextArea.flickable: Controls.TextArea {
                            id: descriptionField
                            objectName: "descriptionField"
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 0
                            bottomPadding: 0
                            wrapMode: TextEdit.Wrap
                            placeholderText: qsTr("What is this feedback cycle about?")
                            placeholderTextColor: Color.inkFaint
                            font: BrandFont.sans(14)
                            color: Color.inkSoft
                            background: null
                            text: root.description
                            onTextChanged: root.description = text
                        }
                    }
                }
            }
            // The application's switch, as in Settings: the knob first, the label after it.
            T.Switch {
                id: dueSwitch
                objectName: "dueSwitch"
                checked: root.hasDueDate
                onToggled: root.hasDueDate = checked
                text: qsTr("Set a due date")
                spacing: 10
                implicitWidth: implicitContentWidth + leftPadding
                implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight)
                leftPadding: implicitIndicatorWidth + spacing
                indicator: SwitchIndicator {
                    control: dueSwitch
                    y: (dueSwitch.height - height) / 2
                }
                contentItem: Text {
                    text: dueSwitch.text
                    textFormat: Text.PlainText
                    font: BrandFont.sans(14)
                    color: Color.inkSoft
                    verticalAlignment: Text.AlignVCenter
                }
            }
            RowLayout {
                visible: root.hasDueDate
                spacing: 10
                Text { text: qsTr("Due date"); font: BrandFont.sans(14); color: Color.inkSoft }
                DueDateField {
                    objectName: "dueDateField"
                    value: root.dueDate
                    onPicked: function (day) { root.dueDate = day }
                }
            }
            Text {
                objectName: "createFailed"
                Layout.fillWidth: true
                visible: root.failure.length > 0
                text: root.failure
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.critical
            }
        }
        Item { Layout.fillHeight: true }
        RowDivider { Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinePillButton {
                objectName: "cancelButton"
                pillStyle: PillStyles.outlineStandard
                text: qsTr("Cancel")
                onClicked: root.done()
            }
            FilledPillButton {
                objectName: "createButton"
                pillStyle: PillStyles.filledStandard
                text: root.isSaving ? "" : qsTr("Create cycle")
                enabled: !root.isCreateDisabled
                opacity: root.isCreateDisabled ? 0.45 : 1
                onClicked: root.save()
                Spinner {
                    anchors.centerIn: parent
                    visible: root.isSaving
                    running: visible
                    width: 14
                    height: 14
                    color: "white"
                }
            }
        }
    }
}
