import QtQuick
import Tessarine

// The time ruler under the chapter blocks: track, played part, hovered and open markers, minute
// ticks with labels and the total length. A click plays from the time under it.
Item {
    id: root
    required property ChapterTimelineModel timeline
    required property AudioPlayerViewModel audioPlayer
    required property MeetingPagePlayback playback
    property var hoveredBlock: null
    property var openBlock: null
    readonly property real total: timeline.total

    height: 30

    Rectangle { objectName: "rulerTrack"; width: root.width; height: 3; radius: 1.5; color: Color.sandDeep }
    TimelineProgress {
        audioPlayer: root.audioPlayer
        total: root.total
        rulerWidth: root.width
    }
    Rectangle {
        objectName: "hoverMarker"
        visible: root.hoveredBlock !== null
        x: visible ? root.hoveredBlock.blockLeft : 0
        y: -2
        width: visible ? Math.max(root.hoveredBlock.blockWidth - 5, 8) : 0
        height: 8
        radius: 4
        color: visible && root.hoveredBlock.kind === 0
               ? Qt.rgba(root.hoveredBlock.verdictColor.r, root.hoveredBlock.verdictColor.g, root.hoveredBlock.verdictColor.b, 0.45)
               : Qt.rgba(Color.hairlineStrong.r, Color.hairlineStrong.g, Color.hairlineStrong.b, 0.9)
    }
    Rectangle {
        objectName: "openMarker"
        visible: root.openBlock !== null
        x: visible ? root.openBlock.blockLeft : 0
        y: -1
        width: visible ? Math.max(root.openBlock.blockWidth - 5, 8) : 0
        height: 5
        radius: 2.5
        color: Color.ink
    }
    Repeater {
        model: root.timeline.ticks
        Item {
            required property real modelData
            objectName: "rulerTick"
            x: modelData / root.total * root.width
            Rectangle { y: 7; width: 1; height: 7; color: Color.hairlineStrong }
            Text {
                objectName: "rulerTickLabel"
                x: -30
                y: 15
                width: 60
                horizontalAlignment: Text.AlignHCenter
                text: MeetingPageStyle.timeLabel(parent.modelData)
                textFormat: Text.PlainText
                font: BrandFont.sans(11)
                color: Color.inkSubtle
            }
        }
    }
    Rectangle { x: root.width - 1; y: 7; width: 1; height: 7; color: Color.hairlineStrong }
    Text {
        objectName: "rulerEndLabel"
        x: root.width - 80
        y: 15
        width: 80
        horizontalAlignment: Text.AlignRight
        text: MeetingPageStyle.timeLabel(root.total)
        textFormat: Text.PlainText
        font: BrandFont.sans(11, Font.Bold)
        color: Color.ink
    }
    TapHandler {
        objectName: "rulerTap"
        onTapped: (point) => root.playback.playFrom(point.position.x / Math.max(root.width, 1) * root.total)
    }
}
