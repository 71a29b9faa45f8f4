import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// A chapter's ledger: the asks the user raised (each with its mark, status and time; one with a
// time plays the recording from it) beside the asks from the notes that never came up, and a note
// on where they came from. `ledger` is FrameworkDiagram::ledger.
ColumnLayout {
    id: root
    required property var ledger
    property bool compact: false
    signal seek(real t)

    spacing: 14

    ProportionalColumns {
        Layout.fillWidth: true
        fractions: [1.4, 1.0]
        spacing: 24
        stacked: root.compact

        ColumnLayout {
            spacing: 10
            PageEyebrow { label: root.ledger.raisedHeading || "" }
            Text {
                visible: root.ledger.raised.length === 0
                text: root.ledger.emptyRaised || ""
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Repeater {
                model: root.ledger.raised
                delegate: T.AbstractButton {
                    id: ask
                    required property var modelData
                    objectName: "ledgerAsk"
                    Layout.fillWidth: true
                    implicitHeight: askRow.implicitHeight + 24
                    enabled: modelData.seekTo !== undefined && modelData.seekTo !== null
                    onClicked: root.seek(modelData.seekTo)
                    background: Rectangle { radius: 12; color: ask.modelData.fill }
                    contentItem: Item {
                        RowLayout {
                            id: askRow
                            x: 14; y: 12
                            width: parent.width - 28
                            spacing: 12
                            Rectangle {
                                width: 20; height: 20; radius: 10
                                color: ask.modelData.circle
                                Text {
                                    anchors.centerIn: parent
                                    text: ask.modelData.mark
                                    font: BrandFont.sans(12, Font.Bold)
                                    color: "white"
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: ask.modelData.label
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            Text {
                                text: ask.modelData.status.toUpperCase()
                                font: BrandFont.tracked(BrandFont.sans(10, Font.Bold), 1)
                                color: ask.modelData.statusColor
                            }
                            Text {
                                objectName: "ledgerAskTime"
                                visible: ask.modelData.time.length > 0
                                text: ask.modelData.time
                                font: BrandFont.sans(12)
                                color: Color.inkSubtle
                            }
                        }
                    }
                }
            }
        }

        ColumnLayout {
            spacing: 10
            PageEyebrow { label: root.ledger.missedHeading || "" }
            Text {
                visible: root.ledger.missed.length === 0
                Layout.fillWidth: true
                text: root.ledger.emptyMissed || ""
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Repeater {
                model: root.ledger.missed
                delegate: Rectangle {
                    required property string modelData
                    objectName: "ledgerMissed"
                    Layout.fillWidth: true
                    implicitHeight: missedRow.implicitHeight + 24
                    radius: 12
                    color: "transparent"
                    border.width: 2
                    border.color: Color.danger
                    RowLayout {
                        id: missedRow
                        x: 14; y: 12
                        width: parent.width - 28
                        spacing: 12
                        Rectangle {
                            width: 20; height: 20; radius: 10
                            color: "transparent"
                            border.width: 2
                            border.color: Color.danger
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.ink
                        }
                    }
                }
            }
        }
    }

    Text {
        objectName: "ledgerNote"
        visible: text.length > 0
        Layout.fillWidth: true
        text: root.ledger.note || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: BrandFont.sans(12)
        color: Color.inkSubtle
    }
}
