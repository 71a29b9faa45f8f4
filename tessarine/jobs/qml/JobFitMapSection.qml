import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The fit map's body: strengths and watch-outs side by side, each a card of rows. Choosing a row
// filters the interview questions to those that test it and brings the first of its questions
// up; the chosen row is tinted and its bar drawn in full colour.
GridLayout {
    id: root
    required property JobDetailModel page
    signal scrollToQuestion(string questionId)

    columns: 2
    columnSpacing: 16
    rowSpacing: 16

    Repeater {
        model: [{ key: "strengths", symbol: "checkmark.seal", title: qsTr("Strengths"), items: root.page.strengthsModel,
                  accent: Color.positive, tint: Color.positiveTint },
                { key: "watchouts", symbol: "exclamationmark.triangle", title: qsTr("Watch-outs"), items: root.page.watchoutsModel,
                  accent: Color.amber, tint: Color.amberTint }]
        delegate: RowCard {
            id: card
            required property var modelData
            objectName: "fitCard_" + modelData.key
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.minimumWidth: 10

            RowLayout {
                objectName: "fitCardHeader"
                x: 16
                width: card.width - 32
                height: implicitHeight + 24
                spacing: 9
                Icon {
                    symbol: card.modelData.symbol
                    size: 14
                    font.weight: Font.DemiBold
                    color: card.modelData.accent
                }
                Text {
                    textFormat: Text.PlainText
                    text: card.modelData.title
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: Color.ink
                }
                Item { Layout.fillWidth: true }
                TagPill {
                    objectName: "fitCount"
                    text: String(fitRows.count)
                    foreground: card.modelData.accent
                    background: card.modelData.tint
                }
            }
            RowDivider {}
            Text {
                objectName: "noFitItems"
                visible: fitRows.count === 0
                width: card.width
                padding: 16
                text: qsTr("No items yet.")
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }
            Repeater {
                id: fitRows
                model: card.modelData.items
                delegate: Controls.AbstractButton {
                    id: fit
                    required property var modelData
                    required property int index
                    readonly property bool selected: modelData.selected
                    readonly property bool last: index === fitRows.count - 1
                    objectName: "fitItem_" + modelData.id
                    width: card.width
                    topPadding: (index > 0 ? 1 : 0) + 13
                    bottomPadding: 13
                    leftPadding: 16
                    rightPadding: 16
                    onClicked: {
                        const first = root.page.selectFitItem(fit.modelData.id)
                        if (first.length > 0) root.scrollToQuestion(first)
                    }
                    background: Item {
                        RowDivider { visible: fit.index > 0; width: parent.width }
                        // The tint follows the card's rounded corners on its last row.
                        Rectangle {
                            objectName: "fitTint"
                            visible: fit.selected
                            x: 1
                            y: fit.index > 0 ? 1 : 0
                            width: parent.width - 2
                            height: parent.height - y - (fit.last ? 1 : 0)
                            radius: fit.last ? 13 : 0
                            color: card.modelData.tint
                            Rectangle {
                                visible: fit.last
                                width: parent.width
                                height: parent.height / 2
                                color: parent.color
                            }
                        }
                    }
                    contentItem: RowLayout {
                        spacing: 12
                        Rectangle {
                            objectName: "fitBar"
                            Layout.alignment: Qt.AlignTop
                            Layout.preferredWidth: 3
                            Layout.preferredHeight: fitText.implicitHeight
                            radius: 2
                            color: card.modelData.accent
                            opacity: fit.selected ? 1 : 0.35
                        }
                        ColumnLayout {
                            id: fitText
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 5
                            Text {
                                Layout.fillWidth: true
                                text: fit.modelData.label
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                text: fit.modelData.reasoning
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                lineHeightMode: Text.FixedHeight
                                lineHeight: Math.ceil(reasoningMetrics.height) + 2
                                font: BrandFont.sans(14)
                                color: Color.inkMuted
                                FontMetrics { id: reasoningMetrics; font: BrandFont.sans(14) }
                            }
                            Text {
                                objectName: "fitFraming"
                                visible: fit.modelData.hasFraming
                                Layout.fillWidth: true
                                text: qsTr("Frame: ") + fit.modelData.framing
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                lineHeightMode: Text.FixedHeight
                                lineHeight: Math.ceil(framingMetrics.height) + 1
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                                FontMetrics { id: framingMetrics; font: BrandFont.sans(13) }
                            }
                        }
                    }
                }
            }
        }
    }
}
