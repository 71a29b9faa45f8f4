import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// "Import transcript": a pasted transcript with an optional title, attendees and notes becomes a
// meeting. The sheet closes as soon as the meeting exists; its summary and analyses follow in the
// background. `done` asks the presenter to close it; while a save runs nothing closes it.
SheetSurface {
    id: root
    objectName: "manualMeetingSheet"
    required property MeetingsArchive archive
    required property ImportProcessing processing
    signal done()

    readonly property alias model: sheet

    implicitWidth: 560
    implicitHeight: 620

    ManualMeetingSheetModel {
        id: sheet
        store: root.archive
        processing: root.processing
        onCloseRequested: root.done()
    }

    function close() {
        if (!sheet.isSaving) root.done()
    }

    // Each time the sheet is shown the transcript takes the keyboard.
    Component.onCompleted: editor.forceActiveFocus()

    Shortcut {
        sequences: [StandardKey.Cancel]
        onActivated: root.close()
    }
    // Return belongs to the multi-line fields; Ctrl+Return saves from anywhere, Return from the
    // one-line fields.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: sheet.save()
    }

    // A failure is written under the last field: brought into view, whatever the scroll.
    Connections {
        target: sheet
        function onStateChanged() {
            if (sheet.hasError) Qt.callLater(root.showError)
        }
    }
    function showError() {
        const flick = scroll.contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "manualSheetHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            SectionTitle { text: qsTr("Import transcript") }
            Item { Layout.fillWidth: true }
            RoundCloseButton {
                objectName: "manualSheetClose"
                enabled: !sheet.isSaving
                Accessible.name: qsTr("Cancel")
                Controls.ToolTip.text: qsTr("Cancel")
                onClicked: root.close()
            }
        }

        RowDivider { Layout.fillWidth: true }

        Controls.ScrollView {
            id: scroll
            objectName: "manualSheetForm"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AlwaysOn

            Item {
                implicitWidth: scroll.availableWidth
                implicitHeight: form.implicitHeight + 40

            ColumnLayout {
                id: form
                width: parent.width - 40
                x: 20
                y: 20
                spacing: 16

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Title (optional)")
                        font: BrandFont.sans(13, Font.DemiBold)
                        color: Color.inkMuted
                    }
                    BrandTextField {
                        objectName: "manualTitleField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Leave blank to generate one from the transcript")
                        text: sheet.title
                        onTextEdited: sheet.title = text
                        onAccepted: sheet.save()
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: qsTr("Transcript")
                            font: BrandFont.sans(13, Font.DemiBold)
                            color: Color.inkMuted
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            text: qsTr("Paste from Granola, Otter, Zoom, etc.")
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                    }
                    Rectangle {
                        objectName: "manualTranscriptBox"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 200
                        Layout.minimumHeight: 200
                        radius: 10
                        color: Color.paperRaised
                        border.color: Color.hairline
                        border.width: 1

                        // The editor scrolls on its own, so a long paste lays out only what shows.
                        Controls.ScrollView {
                            id: editorScroll
                            anchors.fill: parent
                            anchors.margins: 1
                            clip: true
                            Controls.TextArea {
                                id: editor
                                objectName: "manualTranscriptEditor"
                                padding: 8
                                leftPadding: 12
                                rightPadding: 12
                                topPadding: 15
                                bottomPadding: 15
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                font: BrandFont.sans(14)
                                color: Color.inkSoft
                                selectionColor: Color.forestTint
                                selectedTextColor: Color.ink
                                background: null
                                Component.onCompleted: sheet.transcriptDocument = textDocument
                                Keys.onPressed: (event) => {
                                    if (event.matches(StandardKey.Paste) && sheet.pasteWhole(editor)) event.accepted = true
                                }
                            }
                        }
                        Text {
                            objectName: "manualTranscriptPlaceholder"
                            // Exactly empty: one blank hides it.
                            visible: editor.length === 0 && editor.preeditText.length === 0
                            x: 13
                            y: 16
                            width: parent.width - 26
                            text: qsTr("Me: Hey Priya, thanks for making time today…\nThem: Happy to chat! Let's dig in.")
                            textFormat: Text.PlainText
                            font: BrandFont.sans(14)
                            color: Color.inkFaint
                            elide: Text.ElideRight
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Attendees (optional)")
                        font: BrandFont.sans(13, Font.DemiBold)
                        color: Color.inkMuted
                    }
                    BrandTextField {
                        objectName: "manualAttendeesField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("alex@company.com, sam@company.com")
                        text: sheet.attendeesText
                        onTextEdited: sheet.attendeesText = text
                        onAccepted: sheet.save()
                    }
                    Text {
                        text: qsTr("Comma-separated emails. Helps match People profiles.")
                        font: BrandFont.sans(12)
                        color: Color.inkSubtle
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        text: qsTr("Notes (optional)")
                        font: BrandFont.sans(13, Font.DemiBold)
                        color: Color.inkMuted
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        // Two lines at least, four at most; longer notes scroll inside.
                        readonly property real lineHeight: notesMetrics.height
                        Layout.preferredHeight: Math.min(Math.max(notes.contentHeight, 2 * lineHeight),
                                                         4 * lineHeight) + notes.topPadding + notes.bottomPadding + 2
                        Layout.minimumHeight: 36
                        radius: 10
                        color: Color.paperRaised
                        border.color: Color.hairline
                        border.width: 1
                        FontMetrics { id: notesMetrics; font: BrandFont.sans(14) }
                        Controls.ScrollView {
                            anchors.fill: parent
                            anchors.margins: 1
                            clip: true
                            Controls.TextArea {
                                id: notes
                                objectName: "manualNotesField"
                                leftPadding: 11
                                rightPadding: 11
                                topPadding: 9
                                bottomPadding: 9
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                font: BrandFont.sans(14)
                                color: Color.inkSoft
                                placeholderText: qsTr("Any context that helps tailor insights…")
                                placeholderTextColor: Color.inkFaint
                                selectionColor: Color.forestTint
                                selectedTextColor: Color.ink
                                background: null
                                onTextChanged: sheet.notes = text
                            }
                        }
                    }
                }

                Text {
                    objectName: "manualSheetError"
                    visible: sheet.hasError
                    Layout.fillWidth: true
                    text: sheet.errorMessage
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(13)
                    color: Color.critical
                }
            }
            }
        }

        RowDivider { Layout.fillWidth: true }

        RowLayout {
            objectName: "manualSheetFooter"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            Text {
                objectName: "manualSheetStatus"
                text: sheet.isSaving ? sheet.saveStatus : qsTr("Summary first, insights after save.")
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            OutlinePillButton {
                objectName: "manualSheetCancel"
                pillStyle: PillStyles.outlineStandard
                text: sheet.isQueued ? qsTr("Close") : qsTr("Cancel")
                enabled: !sheet.isSaving
                onClicked: root.close()
            }
            FilledPillButton {
                objectName: "manualSheetImport"
                pillStyle: PillStyles.filledStandard
                text: sheet.isSaving ? "" : qsTr("Import transcript")
                enabled: sheet.canSave && !sheet.isSaving && !sheet.isQueued
                // The label's width, kept while the spinner stands in for it.
                implicitWidth: importLabel.implicitWidth + 2 * pillStyle.horizontalPadding
                onClicked: sheet.save()
                Text {
                    id: importLabel
                    visible: false
                    text: qsTr("Import transcript")
                    font: BrandFont.sans(parent.pillStyle.fontSize, Font.Bold)
                }
                Spinner {
                    objectName: "manualSheetSpinner"
                    visible: sheet.isSaving
                    running: visible
                    anchors.centerIn: parent
                    implicitWidth: 16
                    implicitHeight: 16
                }
            }
        }
    }
}
