import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Tessarine

// The updater's own window: one at a time, following the updater's state.
Window {
    id: root
    required property FeedUpdater updater
    readonly property int state: updater.state

    title: qsTr("Software Update")
    width: 420
    height: 168
    minimumWidth: 420
    minimumHeight: 168
    flags: Qt.Dialog
    color: Color.paperSunken
    onClosing: updater.dismiss()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        IconTile {
            Layout.alignment: Qt.AlignTop
            symbol: root.state === FeedUpdater.UpdateAvailable ? "arrow.up.circle.fill"
                  : root.state === FeedUpdater.Failed ? "exclamationmark.triangle"
                  : root.state === FeedUpdater.UpToDate ? "checkmark.circle.fill" : "arrow.triangle.2.circlepath"
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            Text {
                objectName: "updateTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
                textFormat: Text.PlainText
                text: {
                    switch (root.state) {
                    case FeedUpdater.UpToDate: return qsTr("You're up to date!")
                    case FeedUpdater.UpdateAvailable: return qsTr("Build %1 is available").arg(root.updater.availableBuild)
                    case FeedUpdater.Failed: return qsTr("Couldn't check for updates")
                    default: return qsTr("Checking for updates…")
                    }
                }
            }
            Text {
                objectName: "updateDetail"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSoft
                textFormat: Text.PlainText
                text: {
                    switch (root.state) {
                    case FeedUpdater.UpToDate:
                        return qsTr("Tessarine build %1 is the newest version available.").arg(root.updater.runningBuild)
                    case FeedUpdater.UpdateAvailable:
                        return root.updater.canOpenReleasePage
                            ? qsTr("You're running build %1. Get the new build from the release page.").arg(root.updater.runningBuild)
                            : qsTr("You're running build %1. Get the new build where you installed this one.").arg(root.updater.runningBuild)
                    case FeedUpdater.Failed:
                        return qsTr("The update feed could not be read. Check the network connection and try again later.")
                    default: return ""
                    }
                }
            }
            Spinner {
                visible: root.state === FeedUpdater.Checking
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                OutlinePillButton {
                    objectName: "updateDismissButton"
                    text: root.state === FeedUpdater.Checking ? qsTr("Cancel")
                        : root.state === FeedUpdater.UpdateAvailable ? qsTr("Later") : qsTr("OK")
                    onClicked: root.close()
                }
                FilledPillButton {
                    objectName: "openReleasePageButton"
                    visible: root.state === FeedUpdater.UpdateAvailable && root.updater.canOpenReleasePage
                    text: qsTr("Open Release Page")
                    onClicked: root.updater.openReleasePage()
                }
            }
        }
    }
}
