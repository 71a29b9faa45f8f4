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
                textFormat: Text.PlainText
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

        // The rows stand at fixed places, 8 points apart, and the open moment's row gives its
        // place to the one card, with 4 points of space above and below it. Another document
        // with as many moments, or another open moment, moves nothing but values: no row is
        // made again, and the card takes the new moment's values in place.
        Item {
            id: list
            objectName: "voiceMomentList"
            visible: root.model.ready && root.model.momentCount > 0
            Layout.fillWidth: true
            readonly property real rowHeight: 58
            readonly property int open: Number.isInteger(root.selected) && root.selected >= 0
                                        && root.selected < rows.count ? root.selected : -1
            readonly property real cardSlot: open >= 0 ? cardLoader.implicitHeight + 8 : rowHeight
            // Where the rows stand: taken from the open moment and its card's slot. Another open
            // moment slides them over 0.15 s; the card's own growth (its disclosure) moves them
            // at once.
            property int shownOpen: open
            property real shownSlot: cardSlot
            property bool animates: false
            // From a change of the open moment until the event loop turns: its card is made in
            // that time and takes its height.
            property bool sliding: false
            function place() {
                if (shownOpen !== open) {
                    sliding = true
                    Qt.callLater(function() { list.sliding = false })
                }
                animates = sliding
                shownOpen = open
                shownSlot = cardSlot
                animates = false
            }
            onOpenChanged: {
                place()
                if (open >= 0) cardFade.restart()
            }
            onCardSlotChanged: place()
            implicitHeight: rows.count > 0 ? rows.count * (rowHeight + 8) - 8 + cardSlot - rowHeight : 0

            Repeater {
                id: rows
                model: root.model.ready ? root.model : null
                delegate: VoiceMomentRow {
                    id: row
                    required momentIndex
                    required name
                    required accent
                    required summary
                    required place
                    required property double at
                    required property double end
                    y: momentIndex * (list.rowHeight + 8)
                       + (list.shownOpen >= 0 && momentIndex > list.shownOpen ? list.shownSlot - list.rowHeight : 0)
                    // Opening or closing a moment slides the rows below over 0.15 s.
                    Behavior on y {
                        enabled: list.animates
                        NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
                    }
                    width: list.width
                    height: list.rowHeight
                    visible: momentIndex !== list.open
                    compact: root.compact
                    playback: root.playback
                    onOpen: root.select(row.momentIndex)
                    // The row gives way to the card once selected: play first.
                    onPlay: {
                        const index = row.momentIndex
                        if (root.playback) root.playback.toggleMoment(index, row.at, row.end)
                        if (root.selected !== index) root.select(index)
                    }
                }
            }
            Loader {
                id: cardLoader
                objectName: "voiceCardSlot"
                active: list.open >= 0
                NumberAnimation {
                    id: cardFade
                    objectName: "voiceCardFade"
                    target: cardLoader
                    property: "opacity"
                    from: 0
                    to: 1
                    duration: 150
                    easing.type: Easing.InOutQuad
                }
                y: list.open * (list.rowHeight + 8) + 4
                width: list.width
                sourceComponent: VoiceMomentCardView {
                    model: root.model
                    // Read again with each document: another one can give the same moment new
                    // values.
                    card: (root.model.title, root.model.card(list.open))
                    playback: root.playback
                    compact: root.compact
                    onClose: root.select(-1)
                }
            }
        }

        Text {
            objectName: "voiceShownNote"
            visible: root.model.ready && text.length > 0
            Layout.fillWidth: true
            text: root.model.shownNote
            textFormat: Text.PlainText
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
                            textFormat: Text.PlainText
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
                        textFormat: Text.PlainText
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
