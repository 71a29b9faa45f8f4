import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Adds one person to a cycle, whose invitation the store then has sent. The visibility follows
// the role alone. Closes (through `done`) once the store gave the participant back, or on
// Cancel; a failed insert keeps what was typed and shows the store's message.
SheetSurface {
    id: root
    objectName: "addParticipantSheet"
    required property Feedback360Store feedback360Store
    required property string cycleId
    signal done()

    property string fullName: ""
    property string email: ""
    property string selectedRole: "peer"
    property bool isSaving: false
    property string failure: ""
    readonly property string visibility: Feedback360Forms.defaultVisibility(selectedRole)
    readonly property bool anonymous: Feedback360Forms.isAnonymous(visibility)
    readonly property bool canSubmit: Feedback360Forms.canSubmit(fullName, email)

    implicitWidth: 440
    implicitHeight: 420
    width: 440
    height: 420

    function save() {
        if (!canSubmit || isSaving) return
        isSaving = true
        failure = ""
        feedback360Store.addParticipantFromView(cycleId, Feedback360Forms.trimmed(fullName),
                                                Feedback360Forms.emailToSend(email), selectedRole, visibility)
            .then(function (participantId) {
                if (participantId.length > 0) {
                    root.done()
                    return
                }
                root.isSaving = false
                root.failure = root.feedback360Store.errorMessage.length > 0
                    ? root.feedback360Store.errorMessage : qsTr("The participant could not be added.")
            })
    }

    Keys.onEscapePressed: root.done()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            SectionTitle { text: qsTr("Add participant") }
            Item { Layout.fillWidth: true }
            RoundCloseButton {
                objectName: "closeButton"
                Accessible.name: qsTr("Cancel")
                Controls.ToolTip.text: qsTr("Cancel")
                onClicked: root.done()
            }
        }
        RowDivider { Layout.fillWidth: true }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text { text: qsTr("Full Name"); font: BrandFont.sans(13, Font.DemiBold); color: Color.inkMuted }
                BrandTextField {
                    objectName: "nameField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Jordan Rivera")
                    text: root.fullName
                    onTextEdited: root.fullName = text
                    Component.onCompleted: forceActiveFocus()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text { text: qsTr("Email"); font: BrandFont.sans(13, Font.DemiBold); color: Color.inkMuted }
                BrandTextField {
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholderText: qsTr("jordan@company.com")
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: root.email
                    onTextEdited: root.email = text
                }
                Text {
                    objectName: "emailProblem"
                    readonly property string problem: Feedback360Forms.emailProblem(root.email)
                    visible: problem.length > 0
                    text: problem
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12)
                    color: Color.critical
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text { text: qsTr("Role"); font: BrandFont.sans(13, Font.DemiBold); color: Color.inkMuted }
                Controls.ButtonGroup { id: roleGroup; exclusive: true }
                Row {
                    objectName: "rolePicker"
                    Accessible.name: qsTr("Role")
                    spacing: 0
                    Repeater {
                        model: Feedback360Forms.roles()
                        delegate: Controls.AbstractButton {
                            id: segment
                            required property var modelData
                            required property int index
                            objectName: "role_" + modelData.role
                            checkable: true
                            checked: root.selectedRole === modelData.role
                            Controls.ButtonGroup.group: roleGroup
                            onClicked: root.selectedRole = modelData.role
                            implicitHeight: 28
                            implicitWidth: segmentText.implicitWidth + 20
                            contentItem: Text {
                                id: segmentText
                                text: segment.modelData.label
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font: BrandFont.sans(12, segment.checked ? Font.DemiBold : Font.Normal)
                                color: segment.checked ? Color.ink : Color.inkMuted
                            }
                            background: Rectangle {
                                radius: 7
                                color: segment.checked ? Color.paperRaised : Color.sand
                                border.color: segment.checked ? Color.hairlineStrong : "transparent"
                            }
                        }
                    }
                }
            }
            Rectangle {
                objectName: "visibilityLine"
                implicitWidth: visibilityRow.implicitWidth + 24
                implicitHeight: visibilityRow.implicitHeight + 16
                radius: 10
                color: root.anonymous ? Color.paperRaised : Color.amberTint
                border.color: Color.hairline
                Row {
                    id: visibilityRow
                    anchors.centerIn: parent
                    spacing: 6
                    readonly property color tint: root.anonymous ? Color.inkSubtle : Color.warning
                    Icon {
                        objectName: "visibilitySymbol"
                        symbol: root.anonymous ? "eye.slash" : "eye"
                        size: 12
                        color: parent.tint
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "visibilityText"
                        text: Feedback360Forms.visibilityLabel(root.visibility)
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: parent.tint
                    }
                }
            }
            Text {
                objectName: "addFailed"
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
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinePillButton {
                objectName: "cancelButton"
                pillStyle: PillStyles.outlineStandard
                text: qsTr("Cancel")
                onClicked: root.done()
            }
            FilledPillButton {
                objectName: "addButton"
                pillStyle: PillStyles.filledStandard
                text: root.isSaving ? "" : qsTr("Add & Send Invite")
                enabled: root.canSubmit && !root.isSaving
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
