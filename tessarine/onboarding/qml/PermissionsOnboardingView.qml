import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The first-run step for the microphone, system audio and the recording-consent
// acknowledgement. The model decides everything; this lays it out. `finished` comes once, when
// the user continues (or at once when an earlier run left nothing to ask).
Rectangle {
    id: root
    objectName: "permissionsOnboarding"
    required property PermissionsManager permissions
    readonly property alias model: stepModel
    signal finished()

    color: Color.paperSunken

    PermissionsOnboardingModel {
        id: stepModel
        permissions: root.permissions
        onFinished: root.finished()
    }
    Component.onCompleted: stepModel.appear()

    Column {
        objectName: "checkingIndicator"
        visible: stepModel.isChecking
        anchors.centerIn: parent
        spacing: 12
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Checking permissions…")
            font: BrandFont.sans(13)
            color: Color.inkMuted
        }
    }

    ColumnLayout {
        objectName: "permissionsContent"
        visible: !stepModel.isChecking
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12

            // The application's icon.
            AppIcon {
                objectName: "appIcon"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 80
                Layout.preferredHeight: 80
            }
            PageTitle {
                objectName: "permissionsTitle"
                Layout.alignment: Qt.AlignHCenter
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Set Up Permissions")
            }
            Text {
                objectName: "permissionsIntro"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: Math.min(360, root.width - 48)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Tessarine needs a few things before you can start recording.")
                font: BrandFont.sans(15)
                color: Color.inkMuted
            }
        }

        Item { Layout.preferredHeight: 32 }

        RowCard {
            id: card
            objectName: "permissionCard"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(420, root.width - 48)
            Layout.preferredHeight: implicitHeight

            PermissionRow {
                objectName: "microphoneRow"
                row: stepModel.microphoneRow
                onActionClicked: stepModel.requestMicrophoneAccess()
            }
            // Slides in from the top while the microphone is granted, and out again.
            Item {
                id: systemAudio
                objectName: "systemAudioRow"
                readonly property bool shownNow: stepModel.showsSystemAudioRow
                width: parent.width
                height: shownNow ? systemAudioColumn.implicitHeight : 0
                opacity: shownNow ? 1 : 0
                visible: opacity > 0
                clip: true
                Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                Column {
                    id: systemAudioColumn
                    width: parent.width
                    y: systemAudio.height - implicitHeight
                    RowDivider { objectName: "systemAudioDivider" }
                    PermissionRow {
                        row: stepModel.systemAudioRow
                        onActionClicked: stepModel.requestSystemAudioAccess()
                    }
                }
            }
        }

        Item { Layout.preferredHeight: 18 }

        T.CheckBox {
            id: consent
            objectName: "consentCheckBox"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(420, root.width - 48)
            checked: stepModel.hasAcknowledgedRecordingConsent
            onToggled: stepModel.hasAcknowledgedRecordingConsent = checked
            spacing: 8
            implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight)
            leftPadding: implicitIndicatorWidth + spacing

            indicator: Rectangle {
                objectName: "consentIndicator"
                y: (consent.height - height) / 2
                implicitWidth: 16
                implicitHeight: 16
                radius: 4
                color: consent.checked ? Color.forest : Color.paperRaised
                border.width: 1
                border.color: consent.checked ? Color.forest : Color.hairlineStrong
                Icon {
                    anchors.centerIn: parent
                    visible: consent.checked
                    symbol: "checkmark"
                    size: 13
                    color: "white"
                }
            }
            contentItem: Text {
                text: qsTr("I understand I may need to ask for consent when recording meetings.")
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                font: BrandFont.sans(14)
                color: Color.inkSoft
            }
        }

        Item { Layout.preferredHeight: 32 }

        FilledPillButton {
            objectName: "continueButton"
            Layout.alignment: Qt.AlignHCenter
            pillStyle: PillStyles.makeFilled(Color.forest, 40, 22, 15, false)
            // The label takes at least 120, centred in it.
            readonly property real labelSlack: Math.max(0, 120 - implicitContentWidth) / 2
            leftPadding: pillStyle.horizontalPadding + labelSlack
            rightPadding: pillStyle.horizontalPadding + labelSlack
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            text: qsTr("Continue")
            enabled: stepModel.isReady
            onClicked: stepModel.continueStep()
        }

        Text {
            objectName: "continueHint"
            visible: !stepModel.isReady
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: qsTr("Grant required permissions and check the consent box to continue")
            font: BrandFont.sans(12)
            color: Color.inkSubtle
        }

        Item { Layout.fillHeight: true }
    }
}
