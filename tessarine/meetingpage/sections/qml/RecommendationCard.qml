import QtQuick
import Tessarine

// One coaching recommendation: its symbol, title and body, and a play button for a moment when
// the recommendation offers one. `recommendation` is {id, title, body, icon, timestamp,
// timeLabel, playable}.
Rectangle {
    id: root
    required property var recommendation
    required property var audioPlayer

    implicitHeight: content.implicitHeight + 28
    radius: 12
    color: Color.paperRaised
    border.color: Color.hairline
    border.width: 1

    Row {
        id: content
        x: 14
        y: 14
        width: root.width - 28
        spacing: 12
        IconTile {
            symbol: root.recommendation.icon.length > 0 ? root.recommendation.icon : "lightbulb"
            tileSize: 30
            symbolSize: 14
        }
        Column {
            width: parent.width - 42
            spacing: 4
            Text {
                objectName: "recommendationTitle"
                visible: text.length > 0
                width: parent.width
                text: root.recommendation.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Text {
                width: parent.width
                text: root.recommendation.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14)
                color: Color.inkSoft
            }
            MomentPlayButton {
                visible: root.recommendation.playable
                audioPlayer: root.audioPlayer
                time: root.recommendation.timestamp
                timeLabel: root.recommendation.timeLabel
            }
        }
    }
}
