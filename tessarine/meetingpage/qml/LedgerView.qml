import QtQuick
import Tessarine

// A chapter's ledger: the asks the user raised (each with its mark, status and time; one with a
// time plays the recording from it) beside the asks from the notes that never came up, and a note
// on where they came from. `ledger` is FrameworkDiagram::ledger.
Column {
    id: root
    required property var ledger
    property bool compact: false
    signal seek(real t)

    spacing: 14

    ProportionalColumns {
        width: parent.width
        fractions: [1.4, 1.0]
        spacing: 24
        stacked: root.compact

        Column {
            spacing: 10
            PageEyebrow { label: root.ledger.raisedHeading || "" }
            Text {
                visible: root.ledger.raised.length === 0
                text: root.ledger.emptyRaised || ""
                textFormat: Text.PlainText
                font: FrameworkDiagrams.sans13
                color: Color.inkSubtle
            }
            Chunks {
                objectName: "raisedChunks"
                ranges: root.ledger.raisedChunks
                chunk: Column {
                    id: raisedChunk
                    readonly property int from: parent ? parent.from : 0
                    readonly property int to: parent ? parent.to : 0
                    spacing: 10
                    Repeater {
                        model: root.ledger.raised.slice(raisedChunk.from, raisedChunk.to)
                        // The row is its own background and button, its parts placed on it:
                        // a ledger holds many of them.
                        delegate: TimedElement {
                            id: ask
                            required property var modelData
                            objectName: "ledgerAsk"
                            width: parent.width
                            implicitHeight: Math.max(askLabel.implicitHeight, 20) + 24
                            timed: modelData.seekTo !== undefined
                            accessibleName: modelData.label
                            onClicked: root.seek(modelData.seekTo)
                            radius: 12
                            color: modelData.fill
                            Rectangle {
                                x: 14
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20; height: 20; radius: 10
                                color: ask.modelData.circle
                                Text {
                                    anchors.centerIn: parent
                                    text: ask.modelData.mark
                                    textFormat: Text.PlainText
                                    font: FrameworkDiagrams.sans12Bold
                                    color: "white"
                                }
                            }
                            // All the width up to the status: bound to its own implicit
                            // width, a wrapping label would lay itself out in a loop.
                            Text {
                                id: askLabel
                                x: 46
                                width: Math.max(0, askStatus.x - x - 12)
                                anchors.verticalCenter: parent.verticalCenter
                                text: ask.modelData.label
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: FrameworkDiagrams.sans15DemiBold
                                color: Color.ink
                            }
                            // The status, then the time (when there is one) at the trailing edge.
                            StatusLabel {
                                id: askStatus
                                anchors.right: askTime.visible ? askTime.left : parent.right
                                anchors.rightMargin: askTime.visible ? 12 : 14
                                anchors.verticalCenter: parent.verticalCenter
                                status: ask.modelData.status
                            }
                            Text {
                                id: askTime
                                objectName: "ledgerAskTime"
                                anchors.right: parent.right
                                anchors.rightMargin: 14
                                anchors.verticalCenter: parent.verticalCenter
                                visible: ask.modelData.time.length > 0
                                text: ask.modelData.time
                                textFormat: Text.PlainText
                                font: FrameworkDiagrams.sans12
                                color: Color.inkSubtle
                            }
                        }
                    }
                }
            }
        }

        Column {
            spacing: 10
            PageEyebrow { label: root.ledger.missedHeading || "" }
            Text {
                visible: root.ledger.missed.length === 0
                width: parent.width
                text: root.ledger.emptyMissed || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: FrameworkDiagrams.sans13
                color: Color.inkSubtle
            }
            Chunks {
                ranges: root.ledger.missedChunks
                chunk: Column {
                    id: missedChunk
                    readonly property int from: parent ? parent.from : 0
                    readonly property int to: parent ? parent.to : 0
                    spacing: 10
                    Repeater {
                        model: root.ledger.missed.slice(missedChunk.from, missedChunk.to)
                        delegate: Item {
                            required property string modelData
                            objectName: "ledgerMissed"
                            width: parent.width
                            implicitHeight: Math.max(missedLabel.implicitHeight, 20) + 24
                            DashedOutline {
                                anchors.fill: parent
                                color: Color.danger
                                radius: 12
                                lineWidth: 2
                                dash: [5, 4]
                            }
                            DashedOutline {
                                x: 14
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                color: Color.danger
                                circle: true
                                lineWidth: 2
                                dash: [3, 3]
                            }
                            Text {
                                id: missedLabel
                                x: 46
                                width: parent.width - x - 14
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: FrameworkDiagrams.sans15DemiBold
                                color: Color.ink
                            }
                        }
                    }
                }
            }
        }
    }

    FrameworkNote {
        objectName: "ledgerNote"
        width: parent.width
        text: root.ledger.note || ""
    }
}
