import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The settings window over the main window: a header, the list of pages and the chosen page.
// Its content, with the state of every card, is made anew each time it opens, so it opens on
// General unless another screen asked for a page.
Controls.Popup {
    id: root
    // Whether a meeting records or is processed, which locks the private-mode switch.
    property MeetingActivity meetingActivity: null
    // The profile the account section shows.
    property ProfileStore profileStore: null
    // What the sections work on, handed in by the application.
    property SettingsAccount account: null
    property SettingsCalendars calendars: null
    // The archive the notes import saves into.
    property GranolaArchive granolaArchive: null
    // The page shown, by raw value; empty while closed.
    readonly property string page: content.item ? content.item.model.page : ""
    readonly property ProfileSettingsModel model: content.item ? content.item.model : null

    // Sign-out could not end the session; the main window says so.
    signal signOutFailed(string message)

    modal: true
    anchors.centerIn: Controls.Overlay.overlay
    // 780 by 640, or the window less a margin on each side when it is smaller: its page
    // scrolls, and the pages lay themselves out for the width they get.
    width: Math.min(780, Controls.Overlay.overlay ? Controls.Overlay.overlay.width - 32 : 780)
    height: Math.min(640, Controls.Overlay.overlay ? Controls.Overlay.overlay.height - 32 : 640)
    padding: 0
    // Escape goes through the close button's path, so it is reported like a click.
    closePolicy: Controls.Popup.NoAutoClose

    background: Rectangle {
        radius: 14
        color: Color.paperSunken
        border.color: Color.hairline
    }

    contentItem: Loader {
        id: content
        objectName: "settingsWindowContent"
        active: root.visible
        sourceComponent: ColumnLayout {
            id: windowContent
            readonly property alias model: settings
            spacing: 0

            ProfileSettingsModel {
                id: settings
                account: root.account
                calendars: root.calendars
                granolaArchive: root.granolaArchive
                onCloseRequested: root.close()
                onSignOutFailed: message => root.signOutFailed(message)
            }
            Component.onCompleted: settings.handleAppear()

            Shortcut {
                sequence: "Escape"
                onActivated: settings.closeWindow()
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.topMargin: 24
                Layout.bottomMargin: 16
                PageTitle {
                    text: qsTr("Settings")
                }
                Item { Layout.fillWidth: true }
                Rectangle {
                    objectName: "settingsClose"
                    implicitWidth: 30
                    implicitHeight: 30
                    radius: 15
                    color: Color.paperRaised
                    border.color: Color.hairline
                    Icon {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        size: 12
                        font.weight: Font.DemiBold
                        color: Color.inkMuted
                    }
                    TapHandler { onTapped: settings.closeWindow() }
                }
            }
            RowDivider { Layout.fillWidth: true }

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0

                ColumnLayout {
                    objectName: "settingsPageList"
                    // 190 wide with its inset.
                    Layout.preferredWidth: 166
                    Layout.maximumWidth: 166
                    Layout.fillWidth: false
                    Layout.fillHeight: true
                    Layout.margins: 12
                    spacing: 4
                    Repeater {
                        model: SettingsPages.pages
                        delegate: Rectangle {
                            id: entry
                            required property var modelData
                            readonly property bool selected: settings.page === modelData.page
                            objectName: "settingsPage_" + modelData.page
                            Layout.fillWidth: true
                            implicitHeight: 34
                            radius: 10
                            color: selected ? Color.forestTint : "transparent"
                            RowLayout {
                                anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                                spacing: 10
                                Icon {
                                    Layout.preferredWidth: 18
                                    symbol: entry.modelData.symbol
                                    size: 14
                                    color: entry.selected ? Color.forest : Color.inkSoft
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: entry.modelData.title
                                    textFormat: Text.PlainText
                                    font: BrandFont.sans(15, entry.selected ? Font.DemiBold : Font.Normal)
                                    color: entry.selected ? Color.forest : Color.inkSoft
                                }
                            }
                            TapHandler { onTapped: settings.selectPage(entry.modelData.page) }
                        }
                    }
                    Item { Layout.fillHeight: true }
                }

                Rectangle {
                    Layout.preferredWidth: 1
                    Layout.fillHeight: true
                    color: Color.hairline
                }

                Controls.ScrollView {
                    id: scroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: availableWidth
                    contentHeight: pageContent.y + pageContent.implicitHeight + 24
                    Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

                    // The embedded pages are made afresh each time they are shown.
                    Loader {
                        id: pageContent
                        objectName: "settingsPageContent"
                        x: 28
                        y: 24
                        width: scroll.availableWidth - 56
                        sourceComponent: settings.page === "transcription" ? transcriptionPage
                                       : settings.page === "modelsAI" ? modelsAIPage
                                       : settings.page === "mcp" ? mcpPage : generalPage
                    }
                }
            }

            Component {
                id: modelsAIPage
                ModelsAISettingsPage { meetingActivity: root.meetingActivity }
            }
            Component {
                id: generalPage
                GeneralSettingsPage { model: settings; profileStore: root.profileStore; viewport: scroll.contentItem }
            }
            Component {
                id: mcpPage
                MCPSettingsPage {}
            }
            Component {
                id: transcriptionPage
                TranscriptionSettingsPage {}
            }
        }
    }
}
