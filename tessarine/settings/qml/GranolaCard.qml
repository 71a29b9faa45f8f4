import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The Granola card: a key field until a key is stored, then Import with its progress and the
// one-line result. The stored key is never shown; the card only knows whether one is held.
Card {
    id: root
    objectName: "granolaCard"
    required property ProfileSettingsModel model
    padding: 18

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: qsTr("Granola")
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: Color.ink
                }
                Text {
                    objectName: "granolaDescription"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: root.model.granolaDescription
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
            BrandTextField {
                id: keyField
                objectName: "granolaKeyField"
                visible: !root.model.granolaHasKey
                Layout.preferredWidth: 170
                minimumHeight: 30
                echoMode: TextInput.Password
                placeholderText: "grn_..."
                onAccepted: root.model.saveGranolaKey(text)
                Connections {
                    target: root.model
                    function onGranolaChanged() {
                        if (root.model.granolaHasKey) keyField.text = ""
                    }
                }
            }
            OutlinePillButton {
                objectName: "granolaSaveKey"
                visible: !root.model.granolaHasKey
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Save")
                // Only spaces and tabs leave it disabled; line breaks are the importer's to refuse.
                enabled: keyField.text.replace(/^[ \t]+|[ \t]+$/g, "").length > 0
                onClicked: root.model.saveGranolaKey(keyField.text)
            }
            OutlinePillButton {
                objectName: "granolaImport"
                visible: root.model.granolaHasKey
                pillStyle: PillStyles.outlineCompact
                text: root.model.isImportingGranola ? qsTr("Importing…") : qsTr("Import")
                enabled: !root.model.isImportingGranola
                onClicked: root.model.startGranolaImport()
            }
            Icon {
                objectName: "granolaMenu"
                visible: root.model.granolaHasKey
                symbol: "ellipsis.circle"
                size: 18
                color: Color.inkSubtle
                TapHandler { onTapped: menu.popup() }
                Controls.Menu {
                    id: menu
                    Controls.MenuItem {
                        objectName: "granolaRemoveKey"
                        text: qsTr("Remove Key")
                        onTriggered: root.model.removeGranolaKey()
                    }
                }
            }
        }

        RowLayout {
            objectName: "granolaStatusRow"
            visible: root.model.isImportingGranola || root.model.hasGranolaStatus
            Layout.fillWidth: true
            spacing: 8
            Spinner {
                objectName: "granolaSpinner"
                visible: root.model.isImportingGranola
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            Text {
                objectName: "granolaStatus"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
                text: root.model.granolaStatus
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
    }
}
