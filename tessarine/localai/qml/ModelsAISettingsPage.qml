import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The settings page that switches private mode on and off. The switch is locked while a meeting
// is recording or being processed (a meeting must not change mode halfway); while private mode is
// on, the provider section follows, with what still runs in the cloud.
ColumnLayout {
    id: root
    objectName: "modelsAISettingsPage"
    // A meeting recording or being processed locks the switch; none in views without a recorder.
    property MeetingActivity meetingActivity: null
    readonly property bool locked: meetingActivity !== null && meetingActivity.isRecordingOrProcessing
    readonly property alias model: pageModel
    // The shared language model unless the page is given one.
    property LocalLanguageModel languageModel: null

    spacing: 16

    ModelsAISettingsModel {
        id: pageModel
        languageModel: root.languageModel
    }
    Component.onCompleted: pageModel.shown()
    onVisibleChanged: if (visible) pageModel.shown()
    // The key notice reads the provider's readiness anew whenever the section changes.
    Connections {
        target: section.item ? section.item.model : null
        function onChanged() { pageModel.redraw() }
    }

    SectionTitle {
        text: qsTr("Models & AI")
        Layout.fillWidth: true
    }

    Card {
        Layout.fillWidth: true
        padding: 18
        cornerRadius: 14

        ColumnLayout {
            width: parent.width
            spacing: 8

            T.Switch {
                id: toggle
                objectName: "privateModeSwitch"
                Layout.fillWidth: true
                enabled: !root.locked
                checked: pageModel.isOfflineMode
                onToggled: pageModel.isOfflineMode = checked
                spacing: 12
                implicitWidth: implicitContentWidth + implicitIndicatorWidth + spacing
                implicitHeight: Math.max(implicitContentHeight, implicitIndicatorHeight)
                rightPadding: implicitIndicatorWidth + spacing

                contentItem: ColumnLayout {
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: "Enable Private Mode"
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Save all meeting data on my computer only (not stored in the cloud). AI features will need your own keys (OpenAI, Anthropic, etc) to generate summaries or recommendations. Some other features (practice, jobs) still save data in the cloud."
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.ceil(noteMetrics.height) + 2
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                        FontMetrics { id: noteMetrics; font: BrandFont.sans(13) }
                    }
                }

                indicator: SwitchIndicator {
                    control: toggle
                    x: toggle.width - width
                    y: (toggle.height - height) / 2
                }
            }

            Notice {
                objectName: "lockedNotice"
                visible: root.locked
                symbol: "lock"
                text: "Locked while a meeting is recording or processing. Finish it first."
            }
            Notice {
                objectName: "keyNotice"
                // The model of this computer needs no key: its own card says what it lacks.
                visible: pageModel.isOfflineMode && !pageModel.isPrivateModeReady
                         && !pageModel.languageModel.isOurs
                symbol: "key"
                text: "Add an API key below to finish setting up analysis. Until then, meetings are saved without summaries or insights."
            }
        }
    }

    Loader {
        id: languageModelCard
        Layout.fillWidth: true
        active: pageModel.isOfflineMode
        visible: active
        sourceComponent: LanguageModelCard {
            languageModel: pageModel.languageModel
            confirming: pageModel.asksToDownload
            onAnswered: pageModel.asksToDownload = false
        }
    }

    // Made when private mode is switched on, so it reads (and stores) its settings only then.
    Loader {
        id: section
        Layout.fillWidth: true
        active: pageModel.isOfflineMode
        visible: active
        sourceComponent: BYOKSettingsSection {}
    }

    Notice {
        objectName: "cloudNote"
        visible: pageModel.isOfflineMode
        symbol: "info.circle"
        color: Color.inkSubtle
        text: "Chat, roleplay, and voice delivery analysis still use the cloud and are unavailable for offline meetings."
    }

    // A line of icon and text.
    component Notice: RowLayout {
        id: notice
        property string symbol
        property string text
        property color color: Color.inkMuted
        Layout.fillWidth: true
        spacing: 6
        Icon {
            Layout.alignment: Qt.AlignTop
            symbol: notice.symbol
            size: 14
            color: notice.color
        }
        Text {
            objectName: notice.objectName + "Text"
            Layout.fillWidth: true
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: notice.color
        }
    }
}
