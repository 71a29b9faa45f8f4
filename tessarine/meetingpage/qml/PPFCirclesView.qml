import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// An answer told as past, present and future: three columns (the first a little wider), each
// with its heading, a circle as large as the part's share carrying the order it was told in and
// its time, its status and what was said; the note under them. A circle with a time plays the
// recording from it. It looks the same on a compact page.
Column {
    id: root
    required property var circles  // FrameworkDiagram::ppfCircles
    signal seek(real t)

    spacing: 14

    ProportionalColumns {
        id: columns
        objectName: "ppfColumns"
        width: parent.width
        fractions: [1.2, 1.0, 1.0]
        spacing: 0
        stacked: false

        Repeater {
            model: root.circles.columns
            delegate: Item {
                id: column
                required property var modelData
                objectName: "ppfColumn"
                implicitHeight: stack.implicitHeight

                ColumnLayout {
                    id: stack
                    x: column.modelData.leading
                    width: column.width - column.modelData.leading - 14
                    spacing: 10
                    PageEyebrow { label: column.modelData.heading }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: 96
                        T.AbstractButton {
                            id: circle
                            objectName: "ppfCircle"
                            visible: column.modelData.hasPart
                            readonly property real diameter: column.modelData.diameter || 0
                            width: diameter
                            height: diameter
                            anchors.bottom: parent.bottom
                            enabled: column.modelData.enabled
                            onClicked: root.seek(column.modelData.seekTo)
                            background: Rectangle {
                                radius: width / 2
                                color: column.modelData.fill || "transparent"
                                DashedOutline {
                                    anchors.fill: parent
                                    color: column.modelData.dashed
                                    circle: true
                                    lineWidth: 2
                                    dash: [5, 4]
                                }
                            }
                            // The circled digit from a face that has it, the time in the brand's.
                            contentItem: Item {
                                Item {
                                    id: circleText
                                    readonly property bool wraps: prefix.implicitWidth + time.implicitWidth > circle.width
                                    anchors.centerIn: parent
                                    width: wraps ? Math.max(prefix.implicitWidth, time.implicitWidth)
                                                 : prefix.implicitWidth + time.implicitWidth
                                    height: wraps ? prefix.implicitHeight + time.implicitHeight : time.implicitHeight
                                    Text {
                                        id: prefix
                                        objectName: "ppfOrder"
                                        x: circleText.wraps ? (circleText.width - implicitWidth) / 2 : 0
                                        // On one line the digit sits on the time's baseline.
                                        anchors.baseline: circleText.wraps ? undefined : time.baseline
                                        visible: text.length > 0
                                        text: column.modelData.prefix || ""
                                        textFormat: Text.PlainText
                                        font.family: root.circles.digitFamily
                                        font.pixelSize: 11
                                        font.bold: true
                                        color: column.modelData.text || Color.amber
                                    }
                                    Text {
                                        id: time
                                        objectName: "ppfTime"
                                        x: circleText.wraps ? (circleText.width - implicitWidth) / 2 : prefix.implicitWidth
                                        y: circleText.wraps ? prefix.implicitHeight : 0
                                        text: column.modelData.time || ""
                                        textFormat: Text.PlainText
                                        font: FrameworkDiagrams.sans11Bold
                                        color: column.modelData.text || Color.amber
                                    }
                                }
                            }
                        }
                    }
                    StatusLabel { status: column.modelData.status }
                    Text {
                        Layout.fillWidth: true
                        text: column.modelData.snippet
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: FrameworkDiagrams.sans12
                        color: Color.inkMuted
                        lineHeightMode: Text.FixedHeight
                        lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.4)
                    }
                }
                Rectangle {
                    objectName: "ppfDivider"
                    visible: column.modelData.divider
                    anchors.right: parent.right
                    width: 1
                    height: columns.height
                    color: Color.hairline
                }
            }
        }
    }

    FrameworkNote {
        width: parent.width
        text: root.circles.note
    }
}
