import QtQuick
import QtQuick.Templates as T
import Tessarine

// One cited moment: the meeting's label (which opens it), the words said, and, when the
// recording is on this computer, a player of its own set to the moment once it has loaded.
Rectangle {
    id: entry
    objectName: "meetingRow"
    required property var modelData
    signal selected(var selection)
    readonly property bool hasRecording: modelData.recordingUrl !== undefined && modelData.recordingUrl !== null

    width: parent ? parent.width : 0
    implicitHeight: rows.implicitHeight + 24
    radius: 10
    color: Color.paperSunken
    border.color: Color.hairline
    border.width: 1

    Column {
        id: rows
        x: 12
        y: 12
        width: entry.width - 24
        spacing: 8

        T.AbstractButton {
            objectName: "meetingHeader"
            width: parent.width
            implicitHeight: header.implicitHeight
            onClicked: {
                const destination = ReferenceCardRules.meetingDestination(entry.modelData.meetingId)
                if (destination !== undefined && destination !== null)
                    entry.selected(destination)
            }
            contentItem: Row {
                id: header
                spacing: 8
                Icon {
                    id: calendarSymbol
                    symbol: "calendar"
                    size: 13
                    color: Color.inkSubtle
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    // What the two symbols leave: the chevron keeps to the trailing edge.
                    width: header.width - calendarSymbol.width - headerChevron.width - 2 * header.spacing
                    text: entry.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(14, Font.DemiBold)
                    color: Color.forest
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon {
                    id: headerChevron
                    objectName: "meetingHeaderChevron"
                    symbol: "chevron.right"
                    size: 10
                    font.weight: Font.DemiBold
                    color: Color.inkFaint
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        Text {
            objectName: "meetingExcerpt"
            visible: entry.modelData.excerpt !== undefined && entry.modelData.excerpt !== null
            width: parent.width
            text: "\u201C" + (entry.modelData.excerpt || "") + "\u201D"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.serifItalic(14)
            color: Color.inkMuted
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.ceil(excerptMetrics.height) + 2
            FontMetrics { id: excerptMetrics; font: BrandFont.serifItalic(14) }
        }
        Loader {
            objectName: "excerptPlayer"
            active: entry.hasRecording
            visible: active
            width: parent.width
            sourceComponent: Item {
                id: playerHolder
                width: rows.width
                implicitHeight: playerView.implicitHeight
                readonly property alias vm: player
                readonly property real start: Number(entry.modelData.audioStartSeconds)
                property bool waited: false
                property bool placed: false
                AudioPlayerViewModel { id: player }
                AudioPlayerView {
                    id: playerView
                    objectName: "excerptPlayerView"
                    width: parent.width
                    url: entry.modelData.recordingUrl
                    vm: player
                    loadsOnAppear: true
                }
                // The recording loads in the background: the seek comes at least 0.3 s after
                // the player appears, and not before the recording is in.
                function place() {
                    if (placed || !waited || player.duration <= 0) return
                    placed = true
                    if (isFinite(start) && start > 0) player.seek(start)
                }
                Timer { interval: 300; running: true; onTriggered: { playerHolder.waited = true; playerHolder.place() } }
                Connections { target: player; function onDurationChanged() { playerHolder.place() } }
                Component.onDestruction: player.unload()
            }
        }
    }
}
