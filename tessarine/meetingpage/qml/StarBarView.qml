import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The STAR bar of a framework point: a segment per part, as wide as its share of the answer
// (missing and folded parts narrow and dashed), a legend with each part's time, status and what
// was said, and the framework's note. A segment with a time plays the recording from it.
ColumnLayout {
    id: root
    required property var bar  // FrameworkDiagram::starBar
    property bool compact: false
    signal seek(real t)

    spacing: 14
    readonly property var widths: FrameworkDiagrams.segmentWidths(bar.segments, barRow.width)

    Item {
        id: barRow
        Layout.fillWidth: true
        implicitHeight: 40
        Row {
            spacing: 4
            Repeater {
                model: root.bar.segments
                delegate: T.AbstractButton {
                    id: segment
                    required property var modelData
                    required property int index
                    objectName: "starSegment"
                    width: root.widths[index] || 0
                    height: 40
                    enabled: modelData.seekTo !== undefined && modelData.seekTo !== null
                    onClicked: root.seek(modelData.seekTo)
                    clip: true
                    background: Rectangle {
                        radius: 8
                        color: segment.modelData.fill || "transparent"
                        // Collapsed parts: a dashed outline, drawn as short strokes along the edge.
                        Repeater {
                            model: segment.modelData.dashed ? Math.floor((segment.width + segment.height) * 2 / 9) : 0
                            delegate: Rectangle {
                                required property int index
                                readonly property real along: index * 9
                                readonly property bool onTop: along < segment.width
                                readonly property bool onRight: !onTop && along < segment.width + segment.height
                                readonly property bool onBottom: !onTop && !onRight && along < 2 * segment.width + segment.height
                                color: segment.modelData.dashed
                                x: onTop ? along : onRight ? segment.width - 2
                                   : onBottom ? segment.width - (along - segment.width - segment.height) - 5 : 0
                                y: onTop ? 0 : onRight ? along - segment.width
                                   : onBottom ? segment.height - 2 : segment.height - (along - 2 * segment.width - segment.height) - 5
                                width: onTop || onBottom ? 5 : 2
                                height: onTop || onBottom ? 2 : 5
                            }
                        }
                    }
                    contentItem: Item {
                        Row {
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: segment.modelData.key
                                textFormat: Text.PlainText
                                font: MeetingPageStyle.display(18)
                                color: segment.modelData.text
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: segment.modelData.duration.length > 0
                                text: segment.modelData.duration
                                font: BrandFont.sans(13, Font.Bold)
                                color: segment.modelData.text
                            }
                        }
                    }
                }
            }
        }
    }

    GridLayout {
        objectName: "starLegend"
        Layout.fillWidth: true
        columns: root.compact ? 2 : 4
        columnSpacing: 12
        rowSpacing: 12
        Repeater {
            model: root.bar.segments
            delegate: ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                spacing: 4
                Row {
                    spacing: 4
                    Text {
                        text: modelData.name
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13, Font.Bold)
                        color: Color.ink
                    }
                    Text { text: modelData.time; font: BrandFont.sans(13); color: Color.inkSubtle }
                }
                Text {
                    objectName: "statusLabel"
                    text: modelData.statusTitle.toUpperCase()
                    textFormat: Text.PlainText
                    font: BrandFont.tracked(BrandFont.sans(10, Font.Bold), 1)
                    color: modelData.statusColor
                }
                Text {
                    Layout.fillWidth: true
                    text: modelData.snippet
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(12)
                    color: Color.inkMuted
                    lineHeightMode: Text.FixedHeight
                    lineHeight: snippetMetrics.lineSpacing + MeetingPageStyle.lineSpacing(MeetingPageStyle.Sans, 12, 1.4)
                    FontMetrics { id: snippetMetrics; font: BrandFont.sans(12) }
                }
            }
        }
    }

    Text {
        objectName: "frameworkNote"
        visible: root.bar.note.length > 0
        Layout.fillWidth: true
        text: root.bar.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: BrandFont.sans(12)
        color: Color.inkSubtle
    }
}
