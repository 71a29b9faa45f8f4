import QtQuick
import Tessarine

// The ready insights: the overview strip, then one collapsible card per block in the document's
// order. A click anywhere on a header opens or closes that card (by descriptor id, through
// `toggled`). `cards` entries are {id, label, kind, pill ({text, foreground, background} or
// null), scoreText, open, content}; `stripCells` entries {id, title, symbol, pill}.
Column {
    id: root
    required property var cards
    required property var stripCells
    required property var audioPlayer
    signal toggled(string id, bool wasOpen)

    spacing: 12

    InsightOverviewStrip {
        objectName: "overviewStrip"
        visible: root.stripCells.length > 0
        width: root.width
        cells: root.stripCells
    }

    Repeater {
        model: root.cards
        Rectangle {
            id: card
            objectName: "blockCard"
            required property var modelData
            width: root.width
            implicitHeight: cardColumn.implicitHeight + 28
            radius: 12
            color: Color.paperSunken
            border.color: Color.hairline
            border.width: 1

            Column {
                id: cardColumn
                x: 16
                y: 14
                width: parent.width - 32

                MouseArea {
                    objectName: "blockHeader"
                    width: parent.width
                    height: header.implicitHeight
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.toggled(card.modelData.id, card.modelData.open)
                    Row {
                        id: header
                        spacing: 10
                        height: Math.max(labelText.implicitHeight, 24)
                        Icon {
                            objectName: "blockChevron"
                            width: 12
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.right"
                            size: 11
                            font.bold: true
                            color: Color.inkSubtle
                            rotation: card.modelData.open ? 90 : 0
                            Behavior on rotation { NumberAnimation { duration: 180; easing.type: Easing.InOutQuad } }
                        }
                        Text {
                            id: labelText
                            objectName: "blockLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            // A long label wraps inside the card and leaves its pill and score
                            // in view.
                            width: Math.min(implicitWidth, cardColumn.width - 22
                                            - (pillItem.visible ? pillItem.width + 10 : 0)
                                            - (scoreItem.visible ? scoreItem.width + 10 : 0))
                            wrapMode: Text.Wrap
                            text: card.modelData.label
                            textFormat: Text.PlainText
                            font: BrandFont.sans(16, Font.DemiBold)
                            color: Color.ink
                        }
                        TagPill {
                            id: pillItem
                            objectName: "blockPill"
                            visible: card.modelData.pill !== null
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.modelData.pill ? card.modelData.pill.text : ""
                            foreground: card.modelData.pill ? card.modelData.pill.foreground : "transparent"
                            background: card.modelData.pill ? card.modelData.pill.background : "transparent"
                        }
                        Text {
                            id: scoreItem
                            objectName: "blockScore"
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.modelData.scoreText
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12, Font.DemiBold)
                            color: Color.inkSubtle
                        }
                    }
                }

                Loader {
                    objectName: "blockContent"
                    active: card.modelData.open
                    visible: active
                    width: parent.width
                    sourceComponent: card.modelData.kind === "recommendations" ? recommendations
                                   : card.modelData.kind === "dynamic" ? dynamicBlock
                                   : card.modelData.kind === "fillerWords" ? fillerWords
                                   : card.modelData.kind === "agenda" ? agenda : meetingClose
                    property var content: card.modelData.content
                }
            }
        }
    }

    Component {
        id: recommendations
        Column {
            topPadding: 14
            spacing: 12
            Repeater {
                model: parent.parent.content
                RecommendationCard {
                    required property var modelData
                    width: parent.width
                    recommendation: modelData
                    audioPlayer: root.audioPlayer
                }
            }
        }
    }
    Component {
        id: dynamicBlock
        Item {
            implicitHeight: dynamicCard.implicitHeight + 14
            DynamicInsightBlockCard {
                id: dynamicCard
                y: 14
                width: parent.width
                block: parent.parent.content
                audioPlayer: root.audioPlayer
            }
        }
    }
    // Each block card sits 14 points under its header.
    Component {
        id: fillerWords
        Item {
            implicitHeight: fillerCard.implicitHeight + 14
            FillerWordsCard {
                id: fillerCard
                objectName: "fillerWordsCard"
                y: 14
                width: parent.width
                analysis: parent.parent.content
                audioPlayer: root.audioPlayer
            }
        }
    }
    Component {
        id: agenda
        Item {
            implicitHeight: agendaCard.implicitHeight + 14
            AgendaSettingCard {
                id: agendaCard
                objectName: "agendaSettingCard"
                y: 14
                width: parent.width
                analysis: parent.parent.content
                audioPlayer: root.audioPlayer
            }
        }
    }
    Component {
        id: meetingClose
        Item {
            implicitHeight: closeCard.implicitHeight + 14
            MeetingCloseCard {
                id: closeCard
                objectName: "meetingCloseCard"
                y: 14
                width: parent.width
                analysis: parent.parent.content
                audioPlayer: root.audioPlayer
            }
        }
    }
}
