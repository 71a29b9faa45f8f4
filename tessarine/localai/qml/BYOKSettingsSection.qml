import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// Where the user picks the language model of private mode and gives it what it needs: a key, a
// server address, a model name, or for the ChatGPT plan a check of the coding-agent tool. A
// stored key is never shown; the section only knows whether one is held.
ColumnLayout {
    id: root
    objectName: "byokSettingsSection"
    readonly property alias model: sectionModel

    spacing: 12

    BYOKSettingsModel { id: sectionModel }
    Component.onCompleted: sectionModel.load()
    onVisibleChanged: if (visible) sectionModel.load()

    GridLayout {
        objectName: "providerGrid"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 10
        rowSpacing: 10

        Repeater {
            model: sectionModel.providers
            delegate: T.AbstractButton {
                id: tile
                required property string modelData
                required property int index
                readonly property bool selected: sectionModel.provider === modelData
                readonly property bool ready: sectionModel.readiness[index]

                objectName: "providerTile_" + modelData
                Layout.fillWidth: true
                Layout.minimumWidth: 10
                // Equal shares of the width: the columns grow alike from nothing.
                Layout.preferredWidth: 0
                implicitHeight: content.implicitHeight + 24
                onClicked: sectionModel.select(modelData)

                contentItem: Item {}
                RowLayout {
                    id: content
                    anchors { left: parent.left; right: parent.right; leftMargin: 14; rightMargin: 14
                              verticalCenter: parent.verticalCenter }
                    spacing: 10
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: sectionModel.providerNames[tile.index]
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.ink
                        }
                        Row {
                            spacing: 5
                            Rectangle {
                                objectName: "providerTileDot_" + tile.modelData
                                anchors.verticalCenter: parent.verticalCenter
                                width: 6
                                height: 6
                                radius: 3
                                color: tile.ready ? Color.success : Color.caution
                            }
                            Text {
                                objectName: "providerTileStatus_" + tile.modelData
                                text: sectionModel.tileStatus[tile.index]
                                textFormat: Text.PlainText
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                    }
                    Icon {
                        objectName: "providerTileCheck_" + tile.modelData
                        visible: tile.selected
                        symbol: "checkmark"
                        size: 12
                        font.bold: true
                        color: Color.forest
                    }
                }

                background: Rectangle {
                    radius: 12
                    color: tile.selected ? Color.forestTint : Color.paperRaised
                    border.color: tile.selected ? Color.forest : Color.hairline
                    border.width: tile.selected ? 1.5 : 1
                }
            }
        }
    }

    RowCard {
        objectName: "providerDetailCard"
        Layout.fillWidth: true

        Item {
            width: parent.width
            implicitHeight: eyebrow.implicitHeight + 16
            PageEyebrow {
                id: eyebrow
                objectName: "providerEyebrow"
                x: 18
                y: 14
                width: parent.width - 36
                label: sectionModel.providerName
            }
        }

        SettingsRow {
            objectName: "planRow"
            width: parent.width
            visible: sectionModel.provider === "chatgptPlan"
            title: "Codex CLI"
            active: sectionModel.planConnected
            Text {
                objectName: "planStatus"
                Layout.fillWidth: true
                text: sectionModel.planStatusText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            action: [
                Spinner {
                    objectName: "planChecking"
                    visible: sectionModel.isCheckingPlan
                    width: 16
                    height: 16
                },
                OutlinePillButton {
                    objectName: "planRecheckButton"
                    visible: !sectionModel.isCheckingPlan
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Re-check")
                    onClicked: sectionModel.refreshPlanStatus()
                }
            ]
        }

        SettingsRow {
            objectName: "serverRow"
            width: parent.width
            visible: sectionModel.provider === "custom"
            title: "Server URL"
            Note { text: "An OpenAI-compatible endpoint, like Ollama or LM Studio." }
            action: [
                BrandTextField {
                    objectName: "serverField"
                    width: 220
                    height: 30
                    minimumHeight: 30
                    placeholderText: sectionModel.serverPlaceholder
                    text: sectionModel.serverURL
                    onTextEdited: sectionModel.serverURL = text
                }
            ]
        }
        RowDivider { visible: sectionModel.provider === "custom" }

        SettingsRow {
            objectName: "keyRow"
            width: parent.width
            visible: sectionModel.provider !== "chatgptPlan"
            title: "API key"
            Note {
                objectName: "keyNote"
                text: sectionModel.keyNote
            }
            action: [
                OutlinePillButton {
                    objectName: "keyRemoveButton"
                    visible: sectionModel.hasKey
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Remove")
                    onClicked: sectionModel.removeKey()
                },
                BrandTextField {
                    objectName: "keyField"
                    visible: !sectionModel.hasKey
                    width: 200
                    height: 30
                    minimumHeight: 30
                    echoMode: TextInput.Password
                    placeholderText: sectionModel.keyPlaceholder
                    text: sectionModel.keyInput
                    onTextEdited: sectionModel.keyInput = text
                    // A blank key is refused by the save itself.
                    onAccepted: sectionModel.saveKey()
                },
                OutlinePillButton {
                    objectName: "keySaveButton"
                    visible: !sectionModel.hasKey
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: sectionModel.canSaveKey
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Save")
                    onClicked: sectionModel.saveKey()
                }
            ]
        }

        RowDivider {}

        SettingsRow {
            objectName: "modelRow"
            width: parent.width
            title: "Model"
            Note { text: "Used for summaries, titles, insights, and in-meeting questions." }
            action: [
                BrandTextField {
                    objectName: "modelField"
                    width: 200
                    height: 30
                    minimumHeight: 30
                    placeholderText: sectionModel.modelPlaceholder
                    text: sectionModel.model
                    onTextEdited: sectionModel.model = text
                }
            ]
        }

        RowDivider {}

        Item {
            width: parent.width
            implicitHeight: privacy.implicitHeight + 24
            RowLayout {
                id: privacy
                anchors { left: parent.left; right: parent.right; leftMargin: 18; rightMargin: 18
                          verticalCenter: parent.verticalCenter }
                spacing: 6
                Icon {
                    Layout.alignment: Qt.AlignTop
                    symbol: "lock.shield"
                    size: 13
                    color: Color.inkSubtle
                }
                Text {
                    objectName: "privacyNote"
                    Layout.fillWidth: true
                    text: sectionModel.privacyNote
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
        }
    }

    component Note: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }
}
