import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// The chapters of one analysed meeting on a single line scaled to its length: a block per
// chapter coloured by its verdict, a hover pill with its time range, title and verdict, the open
// chapter's band, and at the leading side the transport and under the blocks the time ruler.
// Only the transport and the played part follow the player's ticks; the blocks never do.
Item {
    id: root
    required property ChapterTimelineModel timeline
    required property MeetingPagePlayback playback
    required property AudioPlayerViewModel audioPlayer
    // The page's open chapter (its n), or undefined; the page flips it on `openChapterRequested`.
    property var openChapter: undefined
    signal openChapterRequested(var n)
    // Whether at least half of the transport is visible in the enclosing scroll view.
    signal transportVisibility(bool visible)

    property int hoveredBlock: -1
    readonly property int openBlock: {
        timeline.count  // looked up again after every layout
        return timeline.blockOfChapter(openChapter)
    }

    implicitHeight: 108
    // Its width is the page's: a width of its own would widen the chapter section beyond a
    // narrow page before the page's layout settles, and the chapter card made in that first pass
    // would keep laying its points out past the page's edge.
    implicitWidth: 0

    TimelineTransport {
        id: transport
        objectName: "timelineTransport"
        y: 26
        width: 64
        audioPlayer: root.audioPlayer
        playback: root.playback
        total: root.timeline.total
    }

    Item {
        id: column
        objectName: "timelineColumn"
        x: 64 + 16
        width: Math.max(0, root.width - x)
        height: 108
        onWidthChanged: root.timeline.width = width
        Component.onCompleted: root.timeline.width = width

        Rectangle {
            id: openBand
            objectName: "openBand"
            visible: root.openBlock >= 0
            readonly property var block: blocks.itemAt(root.openBlock)
            x: block ? block.blockLeft : 0
            y: 70
            width: block ? block.blockWidth : 0
            height: 48
            opacity: 0.55
            color: block && block.kind === 0 ? MeetingPageStyle.verdictBackground(block.verdict) : Color.sand
        }

        Column {
            y: 26
            width: parent.width
            spacing: 6

            Item {
                id: blocksRow
                objectName: "blocksRow"
                width: parent.width
                height: 46
                Repeater {
                    id: blocks
                    model: root.timeline
                    ChapterBlock {}
                }
            }

            TimelineRuler {
                objectName: "timelineRuler"
                width: parent.width
                timeline: root.timeline
                audioPlayer: root.audioPlayer
                playback: root.playback
                hoveredBlock: blocks.itemAt(root.hoveredBlock)
                openBlock: blocks.itemAt(root.openBlock)
            }
        }

        Rectangle {
            id: pill
            objectName: "hoverPill"
            readonly property var block: blocks.itemAt(root.hoveredBlock)
            visible: block !== null
            z: 5
            width: visible ? root.timeline.hoverPillWidth(root.hoveredBlock) : 0
            height: 24
            x: block ? Math.max(0, Math.min(column.width - width, block.blockLeft)) : 0
            y: 2
            radius: 12
            color: Color.ink
            // Its shadow: ink at 18 %, blurred over 8 points, 6 down.
            SoftShadow {
                objectName: "hoverPillShadow"
                z: -1
                y: 6
                width: parent.width
                height: parent.height
                radius: 12
                blur: 8
                color: Qt.rgba(Color.ink.r, Color.ink.g, Color.ink.b, 0.18)
            }
            Row {
                x: 10
                width: parent.width - 20
                height: parent.height
                spacing: 8
                clip: true
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.timeline.timeRange(root.hoveredBlock)
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12, Font.Bold)
                    color: Color.paperRaised
                }
                Text {
                    id: pillTitle
                    objectName: "hoverPillTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, Math.max(0, parent.width - x - verdictText.implicitWidth - 8))
                    text: root.timeline.title(root.hoveredBlock)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: BrandFont.sans(12, Font.Medium)
                    color: Color.paperRaised
                }
                Text {
                    id: verdictText
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.timeline.verdictWord(root.hoveredBlock).toUpperCase()
                    textFormat: Text.PlainText
                    font: BrandFont.tracked(BrandFont.sans(10.5, Font.Bold), 0.6)
                    color: root.timeline.pillAccent(root.hoveredBlock)
                    opacity: 0.8
                }
            }
        }
    }

    // A block: its whole rounded shape takes the click, which opens or closes its chapter.
    component ChapterBlock: T.AbstractButton {
        id: block
        required property int index
        required property real blockLeft
        required property real blockWidth
        required property string label
        required property real labelWidth
        required property bool showsChevron
        required property int chapterNumber
        required property int kind          // 0 coached, 1 reflect, 2 context
        required property int verdict
        required property string accessibilityLabel
        readonly property bool isOpen: root.openBlock >= 0 && root.openChapter === chapterNumber
        readonly property bool isHovered: root.hoveredBlock === index
        readonly property color verdictColor: MeetingPageStyle.verdictColor(verdict)

        objectName: "chapterBlock_" + index
        x: blockLeft
        y: isHovered ? -2 : 0
        z: isHovered ? 2 : 1
        width: Math.max(blockWidth - 5, 8)
        height: 46
        hoverEnabled: true
        Accessible.name: accessibilityLabel
        onClicked: root.openChapterRequested(root.openChapter === chapterNumber ? undefined : chapterNumber)
        onHoveredChanged: {
            if (hovered) root.hoveredBlock = index
            else if (root.hoveredBlock === index) root.hoveredBlock = -1
        }

        readonly property color fillColor: kind === 0
            ? (isOpen ? verdictColor : MeetingPageStyle.verdictBackground(verdict))
            : (isOpen ? Color.hairlineStrong : isHovered ? Color.hairline : Color.sandDeep)
        readonly property color textColor: kind === 0
            ? (isOpen ? "white" : verdictColor)
            : (isOpen ? Color.ink : isHovered ? Color.inkMuted : Color.inkSubtle)
        readonly property color borderColor: kind === 0
            ? (isOpen ? verdictColor : Qt.rgba(verdictColor.r, verdictColor.g, verdictColor.b, 0.55))
            : "transparent"

        background: Rectangle {
            radius: 9
            color: block.fillColor
            border.color: block.borderColor
            border.width: block.kind === 0 ? 1 : 0
            // The raised shadow of a hovered block: ink at 10 %, blurred over 8 points, 6 down.
            SoftShadow {
                objectName: "blockShadow"
                visible: block.isHovered
                z: -1
                y: 6
                width: parent.width
                height: parent.height
                radius: parent.radius
                blur: 8
                color: Qt.rgba(Color.ink.r, Color.ink.g, Color.ink.b, 0.10)
            }
        }
        contentItem: Item {
            Row {
                id: inner
                x: 11
                width: parent.width - 21 - (chevron.visible ? chevron.width + 6 : 0)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Rectangle {
                    objectName: "blockDot"
                    visible: block.kind !== 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: block.kind === 0 ? 8 : 9
                    height: width
                    radius: width / 2
                    color: block.kind === 0 ? (block.isOpen ? "white" : block.verdictColor) : "transparent"
                    border.width: block.kind === 1 ? 1.5 : 0
                    border.color: block.isOpen ? Color.ink : Color.inkSubtle
                }
                Text {
                    objectName: "blockLabel"
                    visible: block.label.length > 0
                    anchors.verticalCenter: parent.verticalCenter
                    // The width the layout fitted the label in (in this font), so it breaks
                    // its lines where the layout did; never its own natural width, which
                    // would loop a block that takes another label through the text's layout.
                    width: block.labelWidth
                    text: block.label
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: BrandFont.sans(13, block.kind === 0 ? Font.Bold : block.kind === 1 ? Font.DemiBold : Font.Medium)
                    color: block.textColor
                }
            }
            Text {
                id: chevron
                objectName: "blockChevron"
                visible: block.kind !== 2 && block.showsChevron
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "›"
                font: BrandFont.sans(13)
                color: block.textColor
                opacity: 0.75
            }
        }
    }

    // The transport's visibility in the enclosing scroll view, told whenever it changes.
    property bool lastTransportVisible: true
    function reportTransportVisibility() {
        let flick = root.parent
        while (flick && !(flick instanceof Flickable)) flick = flick.parent
        let visible = true
        if (flick && transport.width * transport.height > 0) {
            const r = transport.mapToItem(flick, 0, 0, transport.width, transport.height)
            const w = Math.max(0, Math.min(r.x + r.width, flick.width) - Math.max(r.x, 0))
            const h = Math.max(0, Math.min(r.y + r.height, flick.height) - Math.max(r.y, 0))
            visible = (w * h) / (transport.width * transport.height) >= 0.5
        }
        if (visible !== lastTransportVisible) {
            lastTransportVisible = visible
            root.transportVisibility(visible)
        }
    }
    Connections {
        target: {
            let flick = root.parent
            while (flick && !(flick instanceof Flickable)) flick = flick.parent
            return flick
        }
        ignoreUnknownSignals: true
        function onContentYChanged() { root.reportTransportVisibility() }
        function onContentXChanged() { root.reportTransportVisibility() }
        function onHeightChanged() { root.reportTransportVisibility() }
    }
    // Another meeting in the same view: the page counts the transport as shown again, as at
    // the start, and hears at once where it really is.
    function startOver() {
        hoveredBlock = -1
        lastTransportVisible = true
        root.transportVisibility(true)
        reportTransportVisibility()
    }
    onYChanged: reportTransportVisibility()
    Component.onCompleted: reportTransportVisibility()
}
