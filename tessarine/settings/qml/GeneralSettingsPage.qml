import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The General page: the integrations (calendar accounts, the Granola import) and the account
// with sign-out. Both sections wait for the profile to load.
ColumnLayout {
    id: root
    objectName: "generalSettingsPage"
    required property ProfileSettingsModel model
    property ProfileStore profileStore: null
    // The scrolling area the page lies in, whose visible part the calendar picker fills first.
    property Flickable viewport: null
    readonly property bool loading: profileStore !== null && profileStore.isLoading

    spacing: 20

    RowLayout {
        objectName: "profileLoadingRow"
        visible: root.loading
        Layout.fillWidth: true
        Layout.topMargin: 60
        Item { Layout.fillWidth: true }
        Spinner { Layout.preferredWidth: 16; Layout.preferredHeight: 16 }
        Text {
            text: qsTr("Loading profile…")
            font: BrandFont.sans(13)
            color: Color.inkMuted
        }
        Item { Layout.fillWidth: true }
    }

    ColumnLayout {
        objectName: "integrationsSection"
        visible: !root.loading
        Layout.fillWidth: true
        spacing: 16
        SectionTitle {
            Layout.fillWidth: true
            text: qsTr("Integrations")
        }
        CalendarAccountsCard {
            Layout.fillWidth: true
            model: root.model
            viewport: root.viewport
        }
        Text {
            objectName: "calendarConnectError"
            visible: root.model.connectError.length > 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.model.connectError
            font: BrandFont.sans(12)
            color: Color.critical
        }
        GranolaCard {
            Layout.fillWidth: true
            model: root.model
        }
    }

    ColumnLayout {
        objectName: "accountSection"
        visible: !root.loading
        Layout.fillWidth: true
        spacing: 16
        SectionTitle {
            Layout.fillWidth: true
            text: qsTr("Account")
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                text: qsTr("Email")
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                Text {
                    objectName: "accountEmail"
                    anchors { left: parent.left; right: parent.right; leftMargin: 12; rightMargin: 12
                              verticalCenter: parent.verticalCenter }
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    // Only an empty e-mail is a dash; blanks are shown as they are.
                    text: root.profileStore && root.profileStore.email.length > 0 ? root.profileStore.email : "\u2014"
                    font: BrandFont.sans(14)
                    color: Color.inkMuted
                }
            }
        }
        OutlinePillButton {
            objectName: "signOutButton"
            text: qsTr("Sign out")
            pillStyle: PillStyles.makeOutline(32, 14, 13, Font.Bold, Color.critical, Color.hairlineStrong)
            onClicked: signOutConfirmation.open()
        }
    }

    Controls.Dialog {
        id: signOutConfirmation
        objectName: "signOutConfirmation"
        parent: Controls.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: qsTr("Sign Out")
        Text {
            text: qsTr("Are you sure you want to sign out?")
            font: BrandFont.sans(14)
            color: Color.ink
        }
        footer: Controls.DialogButtonBox {
            Controls.Button {
                objectName: "signOutCancel"
                text: qsTr("Cancel")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
            }
            Controls.Button {
                objectName: "signOutConfirm"
                text: qsTr("Sign Out")
                Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.DestructiveRole
                onClicked: {
                    signOutConfirmation.close()
                    root.model.signOut()
                }
            }
        }
    }
}
