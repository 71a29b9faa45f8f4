import QtQuick
import Tessarine

// The body of the "Practice Scenarios" card: the last generation's error, then the scenarios
// made from this meeting (or a hint when there are none). `scenarios` entries are
// {id, title, description, icon, sessionText}.
Column {
    id: root
    property string errorText
    property var scenarios: []
    signal opened(string id)

    spacing: 10

    Text {
        objectName: "scenarioError"
        visible: root.errorText.length > 0
        width: root.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.errorText
        font: BrandFont.sans(13)
        color: Color.critical
    }
    Text {
        objectName: "scenarioHint"
        visible: root.scenarios.length === 0
        width: root.width
        wrapMode: Text.Wrap
        text: qsTr("Generate practice scenarios based on this meeting's coaching insights.")
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }
    RowCard {
        objectName: "scenarioList"
        visible: root.scenarios.length > 0
        width: root.width
        Repeater {
            model: root.scenarios
            Column {
                id: entry
                required property var modelData
                required property int index
                width: parent ? parent.width : 0
                RowDivider { visible: entry.index > 0 }
                HoverRow {
                    objectName: "scenarioRow"
                    width: entry.width
                    onClicked: root.opened(entry.modelData.id)
                    Row {
                        width: entry.width - 36
                        spacing: 14
                        IconTile {
                            id: tile
                            symbol: entry.modelData.icon
                            tileSize: 34
                            symbolSize: 15
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Column {
                            width: parent.width - tile.width - sessions.implicitWidth - chevron.width - 3 * 14 - 12
                            spacing: 3
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                width: parent.width
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: entry.modelData.title
                                font: BrandFont.sans(15, Font.DemiBold)
                                color: Color.ink
                            }
                            Text {
                                visible: text.length > 0
                                width: parent.width
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: entry.modelData.description
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Item { width: 12; height: 1 }
                        Text {
                            id: sessions
                            objectName: "scenarioSessions"
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.sessionText
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                        Icon {
                            id: chevron
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: "chevron.right"
                            size: 11
                            font.weight: Font.DemiBold
                            color: Color.inkFaint
                        }
                    }
                }
            }
        }
    }
}
