import QtQuick
import QtQuick.Layouts
import Tessarine

// The voice section of the chaptered page: a header that counts the moments, the waveform strip
// and one row per moment (the open one as its card) once the moments are ready; until then a
// status panel that says why they are missing, with Retry where trying again can help. The open
// moment is the page's (`selected`, changed through `select`); moments play through the page's
// moment player, so a moment started anywhere shows as playing here.
Item {
    id: root
    required property VoiceMomentsModel model
    property MeetingPagePlayback playback
    property AudioPlayerViewModel audioPlayer
    // The open moment's index in the voice part's markers; anything else opens none.
    property var selected: undefined
    // Whether the page can start the voice pass again (`retry`).
    property bool retryAvailable: false
    property bool compact: false
    signal select(int index)
    signal retry()

    implicitHeight: 26 + column.implicitHeight

    Rectangle { width: parent.width; height: 1; color: Color.hairline }

    ColumnLayout {
        id: column
        y: 26
        width: parent.width
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                objectName: "voiceTitle"
                Layout.fillWidth: true
                text: root.model.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: MeetingPageStyle.display(30)
                color: Color.ink
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 720
                text: root.model.subtitle
                wrapMode: Text.Wrap
                font: BrandFont.sans(15)
                color: Color.inkMuted
            }
        }

        VoiceMomentsStrip {
            objectName: "voiceStrip"
            visible: root.model.ready
            Layout.fillWidth: true
            model: root.model
            playback: root.playback
            audioPlayer: root.audioPlayer
            selected: root.selected
            onSelect: (index) => root.select(index)
        }

        Column {
            objectName: "voiceMomentList"
            visible: root.model.ready && root.model.momentCount > 0
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: root.model.ready ? root.model : null
                delegate: Loader {
                    id: entry
                    required property int momentIndex
                    required property string name
                    required property color accent
                    required property string summary
                    required property string place
                    required property double at
                    required property double end
                    readonly property bool open: root.selected === momentIndex
                    width: parent.width
                    sourceComponent: open ? cardComponent : rowComponent

                    Component {
                        id: rowComponent
                        VoiceMomentRow {
                            momentIndex: entry.momentIndex
                            name: entry.name
                            accent: entry.accent
                            summary: entry.summary
                            place: entry.place
                            compact: root.compact
                            playback: root.playback
                            onOpen: root.select(entry.momentIndex)
                            // The row gives way to the card once selected: play first.
                            onPlay: {
                                const index = entry.momentIndex
                                if (root.playback) root.playback.toggleMoment(index, entry.at, entry.end)
                                if (root.selected !== index) root.select(index)
                            }
                        }
                    }
                    Component {
                        id: cardComponent
                        Item {
                            implicitHeight: card.implicitHeight + 8
                            VoiceMomentCardView {
                                id: card
                                y: 4
                                width: parent.width
                                model: root.model
                                // Read again with each document: another one can give the
                                // same moment new values.
                                card: (root.model.title, root.model.card(entry.momentIndex))
                                playback: root.playback
                                compact: root.compact
                                onClose: root.select(-1)
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "voiceShownNote"
            visible: root.model.ready && text.length > 0
            Layout.fillWidth: true
            text: root.model.shownNote
            wrapMode: Text.Wrap
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }

        // The status panel of moments not ready: placeholder lanes behind a message card.
        Rectangle {
            objectName: "voiceStatusPanel"
            visible: !root.model.ready
            Layout.fillWidth: true
            implicitHeight: Math.max(150, message.implicitHeight + 28)
            radius: 16
            color: Color.paperRaised
            border.width: 1
            border.color: Color.hairline

            GhostLanes {
                anchors.fill: parent
                anchors.topMargin: 14
                anchors.bottomMargin: 14
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                opacity: 0.35
            }
            Rectangle {
                id: message
                anchors.centerIn: parent
                implicitWidth: Math.min(parent.width - 32, messageColumn.implicitWidth + 44)
                implicitHeight: messageColumn.implicitHeight + 32
                width: implicitWidth
                height: implicitHeight
                radius: 12
                color: Qt.rgba(Color.paperRaised.r, Color.paperRaised.g, Color.paperRaised.b, 0.92)
                border.width: 1
                border.color: Color.hairline

                readonly property var status: root.model.status
                ColumnLayout {
                    id: messageColumn
                    x: 22
                    y: 16
                    width: parent.width - 44
                    spacing: 6
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: messageColumn.width
                        spacing: 8
                        Spinner {
                            objectName: "voiceStatusSpinner"
                            visible: message.status.spinner === true
                            running: visible
                            implicitWidth: 14
                            implicitHeight: 14
                        }
                        Text {
                            objectName: "voiceStatusTitle"
                            Layout.maximumWidth: messageColumn.width - (message.status.spinner ? 22 : 0)
                            text: message.status.title || ""
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font: BrandFont.sans(14, Font.Bold)
                            color: Color.ink
                        }
                    }
                    Text {
                        objectName: "voiceStatusDetail"
                        visible: text.length > 0
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: messageColumn.width
                        text: message.status.detail || ""
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font: BrandFont.sans(14)
                        color: Color.inkMuted
                    }
                    OutlinePillButton {
                        objectName: "voiceRetry"
                        visible: message.status.offersRetry === true && root.retryAvailable
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 4
                        text: qsTr("Retry")
                        onClicked: root.retry()
                    }
                }
            }
        }
    }
}
