import QtQuick
import QtQuick.Layouts
import Tessarine

// A chapter's hypothesis track: its steps as status circles on a thin line, each with its name,
// time and note; the call-out boxes under them (green for a good one, amber otherwise; stacked on
// a compact page), a rule and the note. A step with a time plays the recording from it.
Column {
    id: root
    required property var track  // FrameworkDiagram::hypothesisTrack
    property bool compact: false
    signal seek(real t)

    spacing: 16

    Item {
        objectName: "trackRow"
        width: parent.width
        implicitHeight: cells.implicitHeight
        // Through the circles' centres, 40 in from each end.
        Rectangle {
            objectName: "trackLine"
            visible: root.track.steps.length > 0
            x: 40
            y: 13
            width: Math.max(0, parent.width - 80)
            height: 1
            color: Color.hairlineStrong
        }
        ProportionalColumns {
            id: cells
            width: parent.width
            spacing: 4
            stacked: false
            Repeater {
                model: root.track.steps
                delegate: TimedElement {
                    id: step
                    required property var modelData
                    objectName: "trackStep"
                    implicitHeight: cell.implicitHeight
                    timed: modelData.timed
                    accessibleName: modelData.title
                    onClicked: root.seek(modelData.seekTo)
                    Column {
                        id: cell
                        width: parent.width
                        spacing: 5
                        Rectangle {
                            objectName: "trackCircle"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 26
                            height: 26
                            radius: 13
                            color: step.modelData.fill
                            // A solid ring drawn inside the circle, or the dashed outline.
                            border.width: step.modelData.border !== undefined && !step.modelData.dashed
                                          ? step.modelData.borderWidth : 0
                            border.color: step.modelData.border || "transparent"
                            DashedOutline {
                                anchors.fill: parent
                                color: step.modelData.dashed ? step.modelData.border : undefined
                                circle: true
                                lineWidth: step.modelData.borderWidth
                                dash: [3, 3]
                            }
                            Text {
                                anchors.centerIn: parent
                                text: step.modelData.mark
                                textFormat: Text.PlainText
                                font: FrameworkDiagrams.sans12Bold
                                color: step.modelData.markColor
                            }
                        }
                        Text {
                            objectName: "trackStepTitle"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: step.modelData.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: FrameworkDiagrams.sans13Bold
                            color: Color.ink
                        }
                        Text {
                            objectName: "trackStepTime"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: step.modelData.time
                            textFormat: Text.PlainText
                            font: FrameworkDiagrams.sans11
                            color: Color.inkSubtle
                        }
                        Text {
                            objectName: "trackStepNote"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: step.modelData.note
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: FrameworkDiagrams.sans12
                            color: step.modelData.noteColor
                        }
                    }
                }
            }
        }
    }

    ProportionalColumns {
        id: boxes
        objectName: "trackBoxes"
        visible: root.track.boxes.length > 0
        width: parent.width
        fractions: root.track.fractions
        spacing: 12
        stacked: root.compact
        Repeater {
            model: root.track.boxes
            delegate: Item {
                required property var modelData
                objectName: "trackBox"
                implicitHeight: boxText.implicitHeight + 24
                // Side by side, every box as tall as the row.
                Rectangle {
                    width: parent.width
                    height: root.compact ? parent.height : boxes.height
                    radius: 8
                    color: modelData.fill
                }
                Column {
                    id: boxText
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 6
                    Text {
                        width: parent.width
                        text: modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: FrameworkDiagrams.sans12Bold
                        color: modelData.titleColor
                    }
                    Text {
                        width: parent.width
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: FrameworkDiagrams.sans13
                        color: Color.inkSoft
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "trackRule"
        width: parent.width
        implicitHeight: 1
        color: Color.hairline
    }

    FrameworkNote {
        width: parent.width
        text: root.track.note
    }
}
