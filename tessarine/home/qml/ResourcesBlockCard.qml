import QtQuick
import QtQuick.Templates as T
import Tessarine

// Learning resources: a video shows its title, its description and its player, played inside
// the card; an article, audio piece or podcast is a link that opens in the
// browser. A link without an address is left out.
CoachingCard {
    id: root
    property var resources: []

    Repeater {
        model: root.resources
        Loader {
            id: entry
            required property var modelData
            readonly property bool video: modelData.type === "youtube"
            width: parent ? parent.width : 0
            active: video || ReferenceCardRules.hasAddress(modelData.url)
            visible: active
            sourceComponent: video ? videoEntry : linkEntry

            Component {
                id: videoEntry
                Column {
                    objectName: "videoEntry"
                    width: entry.width
                    spacing: 8
                    Text {
                        width: parent.width
                        text: entry.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(14, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        objectName: "videoDescription"
                        visible: entry.modelData.description !== undefined && entry.modelData.description !== null
                        width: parent.width
                        text: entry.modelData.description || ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                        // Two points between the lines.
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.ceil(descriptionMetrics.height) + 2
                        FontMetrics { id: descriptionMetrics; font: BrandFont.sans(13) }
                    }
                    YouTubePlayerView {
                        width: parent.width
                        height: width * 9 / 16
                        videoID: entry.modelData.url || ""
                        startSeconds: entry.modelData.startSeconds || 0
                        cornerRadius: 10
                        backdrop: Color.paperRaised
                    }
                }
            }
            Component {
                id: linkEntry
                T.AbstractButton {
                    objectName: "resourceLink"
                    width: entry.width
                    padding: 10
                    implicitHeight: linkRow.implicitHeight + 20
                    onClicked: ChatLinks.openOutside(entry.modelData.url)
                    background: Rectangle {
                        radius: 10
                        color: Color.paperSunken
                        border.color: Color.hairline
                        border.width: 1
                    }
                    contentItem: Row {
                        id: linkRow
                        spacing: 10
                        IconTile {
                            objectName: "resourceSymbol"
                            symbol: ReferenceCardRules.resourceSymbol(entry.modelData.type)
                            tileSize: 30
                            symbolSize: 13
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            width: linkRow.width - 30 - 10 - 10 - 12
                            spacing: 2
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                width: parent.width
                                text: entry.modelData.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(14, Font.DemiBold)
                                color: Color.forest
                            }
                            Text {
                                visible: entry.modelData.description !== undefined && entry.modelData.description !== null
                                width: parent.width
                                text: entry.modelData.description || ""
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Icon {
                            symbol: "arrow.up.right"
                            size: 11
                            font.weight: Font.DemiBold
                            color: Color.inkFaint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
