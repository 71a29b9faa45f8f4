import QtQuick
import QtQuick.Layouts
import Tessarine

// The case flow of a case interview: the five stages as tiles in the order the user took them
// up, each as wide as the time spent on it, over a time axis; a legend of every stage in stage
// order, a rule, the note and the case's type, industry and format. A stage with a time plays
// the recording from it.
Column {
    id: root
    required property var flow  // FrameworkDiagram::caseFlow
    property bool compact: false
    signal seek(real t)

    spacing: 14
    readonly property var tiles: FrameworkDiagrams.caseTiles(flow.flow, flowBox.width)
    readonly property var ticks: FrameworkDiagrams.caseTicks(flow.axis, flowBox.width)

    Item {
        id: flowBox
        width: parent.width
        implicitHeight: 70
        Column {
            spacing: 6
            Row {
                spacing: 4
                Repeater {
                    model: root.flow.flow
                    delegate: TimedElement {
                        id: tile
                        required property var modelData
                        required property int index
                        readonly property var laidOut: root.tiles[index] || ({ width: 0, showsTitle: false })
                        objectName: "caseTile"
                        width: laidOut.width
                        height: 46
                        timed: modelData.tappable
                        accessibleName: modelData.accessibleName
                        onClicked: root.seek(modelData.seekTo)
                        radius: 8
                        color: modelData.fill || "transparent"
                        DashedOutline { anchors.fill: parent; color: tile.modelData.border; radius: 8 }
                        Column {
                            x: 8
                            width: parent.width - 16
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                objectName: "caseTileTitle"
                                visible: tile.laidOut.showsTitle
                                width: parent.width
                                text: tile.modelData.title
                                textFormat: Text.PlainText
                                font: FrameworkDiagrams.sans12Bold
                                color: tile.modelData.titleColor
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 9
                            }
                            Text {
                                objectName: "caseTileDetail"
                                width: parent.width
                                text: tile.modelData.detail
                                textFormat: Text.PlainText
                                font: FrameworkDiagrams.sans11Bold
                                color: tile.modelData.ink
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 9
                            }
                        }
                    }
                }
            }
            Item {
                objectName: "caseAxis"
                width: flowBox.width
                height: 14
                // As many ticks as there are: a new width moves them (and only a new count
                // makes them again).
                Repeater {
                    model: root.ticks.length
                    delegate: Text {
                        required property int index
                        readonly property var tick: root.ticks[index] || ({ x: 0, label: "" })
                        objectName: "caseTick"
                        x: tick.x
                        text: tick.label
                        textFormat: Text.PlainText
                        font: FrameworkDiagrams.sans10
                        color: Color.inkSubtle
                    }
                }
                Text {
                    objectName: "caseSpan"
                    anchors.right: parent.right
                    text: root.flow.spanLabel
                    textFormat: Text.PlainText
                    font: FrameworkDiagrams.sans10Bold
                    color: Color.inkSoft
                }
            }
        }
    }

    FrameworkLegend {
        objectName: "caseLegend"
        width: parent.width
        columns: root.compact ? 2 : 5
        cells: root.flow.legend
    }

    Rectangle {
        objectName: "caseRule"
        width: parent.width
        implicitHeight: 1
        color: Color.hairline
    }

    Column {
        visible: root.flow.note.length > 0 || root.flow.meta.length > 0
        width: parent.width
        spacing: 4
        FrameworkNote { width: parent.width; text: root.flow.note }
        Text {
            objectName: "caseMeta"
            visible: text.length > 0
            width: parent.width
            text: root.flow.meta
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: FrameworkDiagrams.sans12
            color: Color.inkSubtle
        }
    }
}
