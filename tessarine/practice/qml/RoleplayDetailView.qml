import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// One recorded practice call: its recording pinned above, the header with delete, the
// analysis, the transcript and the prompt it was played from.
Rectangle {
    id: root
    objectName: "roleplayDetailView"
    required property RoleplayStore roleplayStore
    required property SelectionBinding selection
    required property string sessionId
    property bool showDeleteConfirmation: false
    property bool isTranscriptExpanded: false
    property bool isRecommendationsExpanded: true
    property bool isPromptExpanded: false
    property bool laterShown: false
    Timer { interval: 16; running: !root.laterShown; onTriggered: root.laterShown = true }

    color: Color.paperSunken

    RoleplaySessionModel {
        id: page
        roleplayStore: root.roleplayStore
        selection: root.selection
        sessionId: root.sessionId
    }
    readonly property alias model: page
    AudioPlayerViewModel { id: player }
    readonly property alias audioPlayer: player

    readonly property bool fullPageShown: page.found && visible
    // Once per appearance, however the page and its look-up come up.
    property bool appearanceRecorded: false
    function followAppearance() {
        if (fullPageShown && !appearanceRecorded) {
            appearanceRecorded = true
            page.appeared()
        } else if (!fullPageShown && appearanceRecorded) {
            appearanceRecorded = false
            player.unload()
        }
    }
    onFullPageShownChanged: followAppearance()
    Component.onCompleted: followAppearance()
    Component.onDestruction: player.unload()

    Text {
        objectName: "sessionPlaceholder"
        visible: !page.found
        anchors.centerIn: parent
        text: qsTr("Select a practice session")
        font: BrandFont.sans(15)
        color: Color.inkMuted
    }

    ColumnLayout {
        visible: page.found
        anchors.fill: parent
        spacing: 0

        // The player bar: a fresh player view for every call, loading into the page's player.
        Loader {
            id: playerBar
            objectName: "sessionPlayerBar"
            Layout.fillWidth: true
            active: page.found && page.recordingUrl.toString().length > 0
            visible: active
            property string forSession: page.sessionId
            onForSessionChanged: if (active) { active = false; active = Qt.binding(() => page.found && page.recordingUrl.toString().length > 0) }
            sourceComponent: Column {
                width: playerBar.width
                Item {
                    width: parent.width
                    implicitHeight: bar.implicitHeight + 16
                    AudioPlayerView {
                        id: bar
                        objectName: "sessionPlayer"
                        x: 32
                        y: 8
                        width: Math.min(parent.width, 1120) - 64
                        url: page.recordingUrl
                        vm: player
                        loadsOnAppear: true
                    }
                }
                Rectangle { width: parent.width; height: 1; color: Color.hairline }
            }
        }

        Controls.ScrollView {
            objectName: "sessionPage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            PageContent {
                width: parent.width
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 28

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Controls.AbstractButton {
                            objectName: "backToScenario"
                            visible: page.hasScenario
                            Layout.bottomMargin: 8
                            implicitWidth: backRow.implicitWidth
                            implicitHeight: backRow.implicitHeight
                            onClicked: page.back()
                            background: null
                            contentItem: Row {
                                id: backRow
                                spacing: 5
                                Icon { symbol: "chevron.left"; size: 11; font.weight: Font.DemiBold; color: Color.forest; height: parent.height }
                                Text { text: qsTr("Back to Scenario"); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                            }
                        }
                        PageEyebrow {
                            objectName: "sessionEyebrow"
                            visible: page.eyebrow.length > 0
                            label: page.eyebrow
                            color: Color.forest
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            PageTitle {
                                objectName: "sessionTitle"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignBaseline
                                text: page.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                            }
                            Controls.AbstractButton {
                                objectName: "deleteSession"
                                // The symbol stands on the title's first baseline.
                                Layout.alignment: Qt.AlignBaseline
                                baselineOffset: contentItem.y + contentItem.baselineOffset
                                hoverEnabled: true
                                implicitWidth: 24
                                implicitHeight: 24
                                Controls.ToolTip.visible: hovered
                                Controls.ToolTip.text: qsTr("Delete session")
                                onClicked: root.showDeleteConfirmation = true
                                contentItem: Icon { symbol: "trash"; size: 14; color: Color.inkSubtle }
                                background: null
                            }
                        }
                        Text {
                            objectName: "sessionMeta"
                            text: page.metaLine
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                    }

                    SessionAnalysisBlock {
                        Layout.fillWidth: true
                        model: page
                        audioPlayer: player
                        isRecommendationsExpanded: root.isRecommendationsExpanded
                        onRecommendationsToggled: root.isRecommendationsExpanded = !root.isRecommendationsExpanded
                    }

                    // The transcript and prompt cards sit below the analysis: made a moment after
                    // the first frame.
                    Loader {
                        Layout.fillWidth: true
                        active: root.laterShown
                        visible: active
                        sourceComponent: ColumnLayout {
                            spacing: 28
                            SessionCollapsibleCard {
                                objectName: "transcriptCard"
                                Layout.fillWidth: true
                                title: qsTr("Transcript")
                                isExpanded: root.isTranscriptExpanded
                                onToggled: root.isTranscriptExpanded = !root.isTranscriptExpanded
                                PageIconButton {
                                    objectName: "copyTranscript"
                                    symbol: "doc.on.doc"
                                    tooltip: qsTr("Copy transcript")
                                    onClicked: page.copyTranscript()
                                }
                                content: Component {
                                    InteractiveTranscriptView {
                                        segments: page.segments
                                        transcript: page.transcript
                                        audioPlayer: player
                                    }
                                }
                            }
                            SessionCollapsibleCard {
                                objectName: "promptCard"
                                Layout.fillWidth: true
                                title: qsTr("Scenario Prompt")
                                isExpanded: root.isPromptExpanded
                                onToggled: root.isPromptExpanded = !root.isPromptExpanded
                                PageIconButton {
                                    objectName: "copyPrompt"
                                    symbol: "doc.on.doc"
                                    tooltip: qsTr("Copy prompt")
                                    onClicked: page.copyPrompt()
                                }
                                content: Component {
                                    TextEdit {
                                        id: promptText
                                        objectName: "sessionPrompt"
                                        readOnly: true
                                        selectByMouse: true
                                        text: page.prompt
                                        textFormat: TextEdit.PlainText
                                        wrapMode: TextEdit.Wrap
                                        font: BrandFont.sans(15)
                                        color: Color.inkSoft
                                        TextLineSpacing { document: promptText.textDocument; spacing: 3 }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The confirmation is made the first time it is asked for, not with the page.
    onShowDeleteConfirmationChanged: if (showDeleteConfirmation) deleteDialog.active = true
    Loader {
        id: deleteDialog
        active: false
        sourceComponent: Controls.Dialog {
            objectName: "deleteSessionDialog"
            parent: Controls.Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: qsTr("Delete this practice session?")
            visible: root.showDeleteConfirmation
            onClosed: root.showDeleteConfirmation = false
            Text {
                text: qsTr("This will permanently remove the recording and analysis.")
                wrapMode: Text.Wrap
                width: Math.min(implicitWidth, 420)
                font: BrandFont.sans(14)
                color: Color.ink
            }
            footer: Controls.DialogButtonBox {
                Controls.Button {
                    objectName: "confirmDeleteSession"
                    text: qsTr("Delete")
                    onClicked: {
                        root.showDeleteConfirmation = false
                        page.confirmDelete()
                    }
                }
                Controls.Button {
                    objectName: "cancelDeleteSession"
                    text: qsTr("Cancel")
                    Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
                }
            }
        }
    }
}
