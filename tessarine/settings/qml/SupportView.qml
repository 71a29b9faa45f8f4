import QtQuick
import QtQuick.Controls as QQC
import QtQuick.Layouts
import Tessarine

// The Help & Support page: how to reach support, the running version and whether a newer one
// exists, and the diagnostics to paste into a support e-mail.
QQC.ScrollView {
    id: root
    property SupportModel model: SupportModel {}
    QQC.ScrollBar.vertical.policy: QQC.ScrollBar.AlwaysOn
    contentWidth: availableWidth
    background: Rectangle { color: Color.paperSunken }
    Component.onCompleted: model.pageAppeared()

    PageContent {
        width: root.availableWidth
        topPadding: 28
        bottomPadding: 28
        contentColumn.spacing: 26

        PageHeader { Layout.fillWidth: true; title: qsTr("Help & Support") }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            PageEyebrow { label: qsTr("Contact Us") }
            Card {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 14
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTr("Running into a problem or have a question? Email me and I'll help you out.")
                        font: BrandFont.sans(15)
                        color: Color.inkSoft
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        IconTile { symbol: "envelope" }
                        TextEdit {
                            objectName: "supportAddress"
                            readOnly: true
                            selectByMouse: true
                            text: root.model.supportEmail
                            textFormat: TextEdit.PlainText
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.ink
                        }
                        Item { Layout.fillWidth: true }
                        FilledPillButton {
                            objectName: "emailSupportButton"
                            pillStyle: PillStyles.filledStandard
                            text: qsTr("Email support")
                            onClicked: root.model.openSupportEmail()
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            PageEyebrow { label: qsTr("App Version") }
            Card {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 14
                    Text {
                        objectName: "runningVersion"
                        Layout.fillWidth: true
                        text: qsTr("You're running version ") + root.model.versionText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(15)
                        color: Color.inkSoft
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        readonly property int status: root.model.versionStatus
                        Spinner {
                            visible: parent.status === SupportModel.Checking
                            Layout.preferredWidth: 14
                            Layout.preferredHeight: 14
                        }
                        Icon {
                            visible: parent.status !== SupportModel.Checking
                            size: 16
                            symbol: parent.status === SupportModel.UpToDate ? "checkmark.circle.fill"
                                  : parent.status === SupportModel.UpdateAvailable ? "arrow.up.circle.fill"
                                  : "exclamationmark.triangle"
                            color: parent.status === SupportModel.UpToDate ? Color.success
                                 : parent.status === SupportModel.UpdateAvailable ? Color.warning : Color.inkSubtle
                        }
                        Text {
                            objectName: "versionStatusMessage"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: root.model.statusMessage
                            textFormat: Text.PlainText
                            font: BrandFont.sans(14, Font.Medium)
                            color: parent.status === SupportModel.UpToDate ? Color.success
                                 : parent.status === SupportModel.UpdateAvailable ? Color.warning : Color.inkMuted
                        }
                    }
                    OutlinePillButton {
                        objectName: "checkForUpdatesButton"
                        pillStyle: PillStyles.outlineStandard
                        symbol: "arrow.triangle.2.circlepath"
                        symbolSize: 12
                        text: qsTr("Check for updates…")
                        onClicked: root.model.checkForUpdates()
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                PageEyebrow { label: qsTr("Diagnostic Information") }
                Item { Layout.fillWidth: true }
                OutlinePillButton {
                    objectName: "copyButton"
                    pillStyle: PillStyles.outlineCompact
                    symbol: root.model.didCopy ? "checkmark" : "doc.on.doc"
                    symbolSize: 11
                    text: root.model.didCopy ? qsTr("Copied") : qsTr("Copy")
                    onClicked: root.model.copyDiagnostics()
                }
            }
            Card {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: qsTr("Include this with your support email so we can help faster.")
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: diagnosticsText.implicitHeight + 28
                        radius: 10
                        color: Color.paperSunken
                        border.color: Color.hairline
                        border.width: 1
                        TextEdit {
                            id: diagnosticsText
                            objectName: "diagnosticsText"
                            x: 14; y: 14
                            width: parent.width - 28
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: root.model.diagnostics
                            font.family: "monospace"
                            font.pixelSize: 12
                            color: Color.inkSoft
                            TextLineSpacing { document: diagnosticsText.textDocument; spacing: 3 }
                        }
                    }
                }
            }
        }
    }
}
