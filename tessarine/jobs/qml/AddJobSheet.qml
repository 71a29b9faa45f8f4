import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Starts a job from a pasted description: Analyze creates it (the store guesses title and company
// and requests the analysis) and opens its page; the sheet then closes through `done`.
SheetSurface {
    id: root
    objectName: "addJobSheet"
    required property JobsStore jobsStore
    required property SelectionBinding selection
    signal done()

    property string jdText: ""
    property bool isSubmitting: false
    readonly property bool canSubmit: jdText.trim().length > 0 && !isSubmitting

    implicitWidth: 640
    implicitHeight: 520

    function submit() {
        if (!canSubmit) return
        isSubmitting = true
        // The store opens the new job's page itself, so a sheet closed meanwhile loses nothing.
        jobsStore.createJobAndOpen(jdText, selection).then(function (jobId) {
            root.isSubmitting = false
            if (jobId.length > 0) root.done()
        })
    }

    Keys.onEscapePressed: root.done()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            SectionTitle { text: qsTr("Add job"); size: 24 }
            Item { Layout.fillWidth: true }
            RoundCloseButton {
                objectName: "closeAddJob"
                help: qsTr("Close")
                onClicked: root.done()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            Text {
                text: qsTr("Job description")
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 330
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                border.width: 1
                Controls.ScrollView {
                    anchors.fill: parent
                    anchors.margins: 10
                    Controls.TextArea {
                        id: editor
                        objectName: "jobDescriptionEditor"
                        text: root.jdText
                        onTextChanged: root.jdText = text
                        wrapMode: TextEdit.Wrap
                        font: BrandFont.sans(14)
                        color: Color.inkSoft
                        background: null
                    }
                }
                Text {
                    objectName: "jobDescriptionPlaceholder"
                    visible: root.jdText.length === 0
                    x: 16
                    y: 18
                    text: qsTr("Paste the full job description here...")
                    font: BrandFont.sans(14)
                    color: Color.inkFaint
                }
            }
        }

        Text {
            objectName: "addJobError"
            Layout.fillWidth: true
            visible: root.jobsStore.errorMessage.length > 0
            text: root.jobsStore.errorMessage
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.critical
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            OutlinePillButton {
                objectName: "cancelAddJob"
                pillStyle: PillStyles.outlineStandard
                text: qsTr("Cancel")
                onClicked: root.done()
            }
            Item { Layout.fillWidth: true }
            // While the job is created the spinner takes the symbol's place in the label.
            FilledPillButton {
                objectName: "analyzeJob"
                pillStyle: PillStyles.filledStandard
                busy: root.isSubmitting
                symbol: root.isSubmitting ? "" : "sparkles"
                symbolSize: 12
                symbolWeight: Font.DemiBold
                labelSpacing: 8
                text: qsTr("Analyze")
                enabled: root.canSubmit
                onClicked: root.submit()
            }
        }
    }
}
