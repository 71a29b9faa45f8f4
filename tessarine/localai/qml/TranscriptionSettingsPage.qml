import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The settings page where the user chooses how recordings are transcribed: on this computer by
// the downloaded model set, or in the cloud. The on-device row follows the model manager; the
// choice and the mode are read each time the page is shown.
ColumnLayout {
    id: root
    objectName: "transcriptionSettingsPage"
    // The shared manager unless the page is given one.
    property LocalModelManager manager: null
    readonly property alias model: pageModel

    spacing: 16

    TranscriptionSettingsModel {
        id: pageModel
        manager: root.manager
    }
    Component.onCompleted: pageModel.shown()
    onVisibleChanged: if (visible) pageModel.shown()

    SectionTitle {
        text: qsTr("Transcription")
        Layout.fillWidth: true
    }

    RowCard {
        Layout.fillWidth: true

        SettingsRow {
            objectName: "parakeetRow"
            width: parent.width
            title: "Parakeet v3"
            active: pageModel.parakeetActive
            // One sentence only: the advice of when to prefer this model was about the releases
            // of another system's own recogniser, which a Linux desktop does not have.
            Text {
                objectName: "parakeetDescription"
                Layout.fillWidth: true
                text: qsTr("Sharper transcripts in 25 languages.")
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Text {
                objectName: "parakeetFailure"
                Layout.fillWidth: true
                visible: pageModel.stateName === "failed"
                text: pageModel.failureMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.critical
            }
            Text {
                objectName: "parakeetStoppedNote"
                Layout.fillWidth: true
                visible: pageModel.stoppedNote !== ""
                text: pageModel.stoppedNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
            Text {
                objectName: "parakeetSize"
                Layout.fillWidth: true
                text: pageModel.downloadSizeText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            action: [
                Row {
                    objectName: "parakeetProgress"
                    visible: pageModel.stateName === "downloading"
                    spacing: 8
                    Controls.ProgressBar {
                        objectName: "parakeetProgressBar"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        from: 0
                        to: 1
                        value: pageModel.progress
                    }
                    EqualDigitsText {
                        objectName: "parakeetPercent"
                        anchors.verticalCenter: parent.verticalCenter
                        text: pageModel.progressText
                    }
                    // Stops the transfer or the making of the model at once; what arrived stays.
                    OutlinePillButton {
                        objectName: "parakeetCancelButton"
                        anchors.verticalCenter: parent.verticalCenter
                        pillStyle: PillStyles.outlineCompact
                        text: qsTr("Cancel")
                        onClicked: pageModel.cancelDownload()
                    }
                },
                OutlinePillButton {
                    objectName: "parakeetDownloadButton"
                    visible: pageModel.stateName === "failed" || pageModel.stateName === "notDownloaded"
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Download")
                    onClicked: pageModel.download()
                },
                Row {
                    visible: pageModel.showsDeleteMenu
                    spacing: 8
                    OutlinePillButton {
                        objectName: "parakeetUseButton"
                        visible: pageModel.stateName === "downloaded" && pageModel.showsParakeetUse
                        anchors.verticalCenter: parent.verticalCenter
                        pillStyle: PillStyles.outlineCompact
                        text: qsTr("Use")
                        onClicked: pageModel.useParakeet()
                    }
                    T.AbstractButton {
                        id: menuButton
                        objectName: "parakeetMenuButton"
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 24
                        implicitHeight: 24
                        contentItem: Icon {
                            symbol: "ellipsis.circle"
                            size: 16
                            color: Color.inkSubtle
                        }
                        onClicked: downloadMenu.open()

                        // Opens under the button with its right edge on the button's, so it
                        // grows into the card instead of past the sheet's edge, in the look of
                        // the app's other menus.
                        Controls.Menu {
                            id: downloadMenu
                            objectName: "downloadMenu"
                            x: menuButton.width - width
                            y: menuButton.height + 4
                            width: deleteItem.implicitWidth + leftPadding + rightPadding
                            padding: 4
                            background: Rectangle {
                                objectName: "downloadMenuBackground"
                                radius: 10
                                color: Color.paperRaised
                                border.width: 1
                                border.color: Color.hairline
                            }
                            Controls.MenuItem {
                                id: deleteItem
                                objectName: "deleteDownloadItem"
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
                                onTriggered: pageModel.deleteDownload()
                            }
                        }
                    }
                }
            ]
        }

        SettingsRow {
            objectName: "cloudRow"
            width: parent.width
            title: "Cloud transcription"
            titleColor: pageModel.isOfflineMode ? Color.inkSubtle : Color.ink
            active: pageModel.cloudActive
            Text {
                objectName: "cloudDescription"
                Layout.fillWidth: true
                text: pageModel.isOfflineMode
                      ? qsTr("Not available while meetings are processed on this computer. Turn that off under Models & AI to use it.")
                      : qsTr("Recordings are sent to Tessarine servers for transcription.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            action: [
                OutlinePillButton {
                    objectName: "cloudUseButton"
                    visible: pageModel.showsCloudUse
                    pillStyle: PillStyles.outlineCompact
                    text: qsTr("Use")
                    onClicked: pageModel.useCloud()
                }
            ]
        }
    }
}
