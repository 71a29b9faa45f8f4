import QtQuick
import QtQuick.Layouts
import Tessarine

// The STAR bar of a framework point: a segment per part, as wide as its share of the answer
// (missing and folded parts narrow and dashed), a legend with each part's time, status and what
// was said, and the framework's note. A segment with a time plays the recording from it.
Column {
    id: root
    required property var bar  // FrameworkDiagram::starBar
    property bool compact: false
    signal seek(real t)

    spacing: 14
    readonly property var widths: FrameworkDiagrams.segmentWidths(bar.segments, barRow.width)

    Item {
        id: barRow
        width: parent.width
        implicitHeight: 40
        Row {
            spacing: 4
            Chunks {
                ranges: root.bar.chunks
                fill: false
                chunk: Row {
                    id: chunkRow
                    readonly property int from: parent ? parent.from : 0
                    readonly property int to: parent ? parent.to : 0
                    spacing: 4
                    Repeater {
                        model: root.bar.segments.slice(chunkRow.from, chunkRow.to)
                        // The segment is its own background and button, its key and time
                        // placed on it: no content item to lay out for each.
                        delegate: TimedElement {
                            id: segment
                            required property var modelData
                            required property int index
                            objectName: "starSegment"
                            width: root.widths[chunkRow.from + index] || 0
                            height: 40
                            timed: modelData.seekTo !== undefined
                            accessibleName: modelData.key
                            onClicked: root.seek(modelData.seekTo)
                            clip: true
                            radius: 8
                            color: modelData.fill || "transparent"
                            DashedOutline {
                                anchors.fill: parent
                                color: segment.modelData.dashed
                                radius: 8
                                lineWidth: 2
                                dash: [5, 4]
                            }
                            Text {
                                id: segmentKey
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.key
                                textFormat: Text.PlainText
                                font: MeetingPageStyle.display(18)
                                color: segment.modelData.text
                            }
                            // A clear part's time, cut at the segment's edge where it is narrow.
                            Text {
                                objectName: "segmentTime"
                                readonly property bool cutAtEdge: true
                                x: segmentKey.x + segmentKey.width + 6
                                anchors.verticalCenter: parent.verticalCenter
                                visible: segment.modelData.duration.length > 0
                                text: segment.modelData.duration
                                textFormat: Text.PlainText
                                font: FrameworkDiagrams.sans13Bold
                                color: segment.modelData.text
                            }
                        }
                    }
                }
            }
        }
    }

    Column {
        objectName: "starLegend"
        width: parent.width
        spacing: 12
        Chunks {
            ranges: root.bar.chunks
            chunk: FrameworkLegend {
                columns: root.compact ? 2 : 4
                cells: root.bar.legend.slice(parent ? parent.from : 0, parent ? parent.to : 0)
            }
        }
    }

    FrameworkNote {
        width: parent.width
        text: root.bar.note
    }
}
