import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// Private Mode's language model on this computer: which model it is, what it takes, its
// download with progress and Cancel, its deletion, and whether its engine answers. While the
// page asks (Private Mode just turned on with the model not made), the download waits for the
// user's yes with its size in front of them.
RowCard {
    id: card
    objectName: "languageModelCard"
    required property LocalLanguageModel languageModel
    property bool confirming: false
    // The user answered the question (either way).
    signal answered()
    readonly property bool made: languageModel.stateName === "downloaded"

    // The size is asked of the hub only for the model that would be fetched.
    Component.onCompleted: if (languageModel.isOurs && !made) languageModel.fetchDownloadSize()

    SettingsRow {
        objectName: "languageModelRow"
        width: parent.width
        title: card.languageModel.title
        active: card.made && card.languageModel.isOurs
        Text {
            objectName: "languageModelOrigin"
            Layout.fillWidth: true
            text: card.languageModel.title + ", " + card.languageModel.origin
                  + qsTr(". It writes the notes, titles and insights; nothing leaves this computer.")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        Text {
            objectName: "languageModelFailure"
            Layout.fillWidth: true
            visible: text !== "" && (card.languageModel.stateName === "failed"
                                     || card.languageModel.stateName === "notDownloaded")
            text: card.languageModel.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(12)
            color: card.languageModel.stateName === "failed" ? Color.critical : Color.inkSubtle
        }
        Text {
            objectName: "languageModelSize"
            Layout.fillWidth: true
            text: card.languageModel.sizeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        Text {
            objectName: "languageModelEngine"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.languageModel.engineText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(12)
            color: card.languageModel.engineName === "failed" ? Color.critical : Color.inkSubtle
        }
        action: [
            Row {
                objectName: "languageModelProgress"
                visible: card.languageModel.stateName === "downloading"
                spacing: 8
                Controls.ProgressBar {
                    objectName: "languageModelProgressBar"
                    width: 80
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: 1
                    value: card.languageModel.progress
                }
                EqualDigitsText {
                    objectName: "languageModelPercent"
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.languageModel.percentText
                }
                OutlinePillButton {
                    objectName: "languageModelCancelButton"
                    anchors.verticalCenter: parent.verticalCenter
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Cancel")
                    onClicked: card.languageModel.cancelDownload()
                }
            },
            OutlinePillButton {
                objectName: "languageModelDownloadButton"
                visible: !card.confirming && (card.languageModel.stateName === "failed"
                                              || card.languageModel.stateName === "notDownloaded")
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Download")
                onClicked: card.languageModel.download()
            },
            T.AbstractButton {
                id: menuButton
                objectName: "languageModelMenuButton"
                visible: card.made
                implicitWidth: 24
                implicitHeight: 24
                contentItem: Icon {
                    symbol: "ellipsis.circle"
                    size: 16
                    color: Color.inkSubtle
                }
                onClicked: deleteMenu.open()

                Controls.Menu {
                    id: deleteMenu
                    objectName: "languageModelMenu"
                    x: menuButton.width - width
                    y: menuButton.height + 4
                    width: deleteItem.implicitWidth + leftPadding + rightPadding
                    padding: 4
                    background: Rectangle {
                        radius: 10
                        color: Color.paperRaised
                        border.width: 1
                        border.color: Color.hairline
                    }
                    Controls.MenuItem {
                        id: deleteItem
                        objectName: "languageModelDeleteItem"
                        implicitHeight: 30
                        leftPadding: 10
                        rightPadding: 10
                        text: qsTr("Delete Download")
                        contentItem: Text {
                            text: deleteItem.text
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13)
                            color: Color.critical
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 6
                            color: deleteItem.highlighted ? Color.sand : "transparent"
                        }
                        onTriggered: card.languageModel.deleteDownload()
                    }
                }
            }
        ]
    }

    RowDivider { visible: card.confirming; width: parent.width }

    // The question before anything is fetched, with the size it costs.
    SettingsRow {
        objectName: "languageModelConfirmation"
        visible: card.confirming
        width: parent.width
        title: qsTr("Download %1?").arg(card.languageModel.title)
        Text {
            objectName: "languageModelConfirmationText"
            Layout.fillWidth: true
            text: qsTr("Private Mode writes its notes with this model on this computer. ")
                  + card.languageModel.sizeText + "."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        action: [
            OutlinePillButton {
                objectName: "languageModelNotNowButton"
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Not Now")
                onClicked: card.answered()
            },
            OutlinePillButton {
                objectName: "languageModelConfirmButton"
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Download")
                onClicked: {
                    card.languageModel.download()
                    card.answered()
                }
            }
        ]
    }
}
