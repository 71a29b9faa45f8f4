import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The whole meeting at a glance: a labelled pin per moment (in one row, or two where they would
// overlap), the waveform with a tinted span behind each moment, the playhead, the time ticks and
// a legend. A pin opens its moment (`select`); a tap on the waveform plays from there.
Rectangle {
    id: root
    required property VoiceMomentsModel model
    property MeetingPagePlayback playback
    property AudioPlayerViewModel audioPlayer
    property var selected: undefined
    signal select(int index)

    readonly property real duration: model.duration
    readonly property real areaWidth: Math.max(0, width - 48)

    implicitHeight: column.implicitHeight + 36
    radius: 16
    color: Color.paperRaised
    border.width: 1
    border.color: Color.hairline

    Binding { target: root.model; property: "stripWidth"; value: root.areaWidth }

    ColumnLayout {
        id: column
        x: 24
        y: 20
        width: root.areaWidth
        spacing: 12

        Item {
            objectName: "pinArea"
            Layout.fillWidth: true
            implicitHeight: root.model.twoRows ? 152 : 128

            Item {
                id: box
                objectName: "waveformBox"
                y: root.model.twoRows ? 68 : 44
                width: parent.width
                height: 84

                TapHandler {
                    onTapped: (point) => {
                        if (root.playback) root.playback.playFrom(point.position.x / Math.max(box.width, 1) * root.duration)
                    }
                }
                Repeater {
                    model: root.model
                    delegate: Rectangle {
                        required property int momentIndex
                        required property color accent
                        required property double spanStart
                        required property double spanWidth
                        objectName: "markerSpan"
                        x: spanStart * box.width
                        y: -6
                        width: spanWidth * box.width
                        height: 96
                        radius: 4
                        color: accent
                        opacity: root.selected === momentIndex ? 0.16 : 0.08
                    }
                }
                WaveformCanvas {
                    id: canvas
                    objectName: "stripWaveform"
                    anchors.fill: parent
                    model: root.model
                    withMarkers: true
                    total: root.duration
                    barHeight: 84
                    from: 0
                    to: root.duration
                }
                Item {
                    objectName: "playhead"
                    x: Math.min((root.audioPlayer ? root.audioPlayer.currentTime : 0) / root.duration, 1) * box.width - 5
                    width: 10
                    height: 84
                    Rectangle { x: 4; width: 2; height: 84; color: Color.ink }
                    Rectangle {
                        x: 0; y: -1
                        width: 10; height: 10
                        radius: 2
                        rotation: 45
                        color: Color.ink
                    }
                }
            }

            Repeater {
                model: root.model
                delegate: T.AbstractButton {
                    id: pin
                    required property int momentIndex
                    required property string name
                    required property color accent
                    required property color tint
                    required property double pinCenter
                    required property int pinRow
                    readonly property bool isSelected: root.selected === momentIndex
                    objectName: "momentPin"
                    x: parent.width * pinCenter / 100 - width / 2
                    y: 24 * pinRow
                    implicitWidth: pill.width
                    implicitHeight: pill.height + stem.height
                    Accessible.name: name
                    onClicked: root.select(momentIndex)
                    // The pill and its stem sit on the button itself: one pin per moment, so no
                    // content item of its own.
                    Rectangle {
                        id: pill
                        objectName: "pinPill"
                        x: Math.round((pin.width - width) / 2)
                        width: pinLabel.implicitWidth + 20
                        height: pinLabel.implicitHeight + 8
                        radius: height / 2
                        color: pin.isSelected ? pin.accent : pin.tint
                        border.width: 1
                        border.color: pin.accent
                        Text {
                            id: pinLabel
                            objectName: "pinLabel"
                            x: Math.round((pill.width - width) / 2)
                            y: Math.round((pill.height - height) / 2)
                            text: pin.name
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12, Font.Bold)
                            color: pin.isSelected ? "white" : pin.accent
                        }
                    }
                    Rectangle {
                        id: stem
                        x: Math.round((pin.width - width) / 2)
                        y: pill.height
                        width: 2
                        height: (1 - pin.pinRow) * 24 + 14
                        color: pin.accent
                    }
                }
            }
        }

        Item {
            objectName: "tickRow"
            Layout.fillWidth: true
            Layout.topMargin: 4
            implicitHeight: 16
            Repeater {
                model: root.model.ticks
                delegate: Text {
                    required property var modelData
                    objectName: "tickLabel"
                    x: modelData.first ? 0 : modelData.fraction * root.areaWidth - 30
                    width: 60
                    horizontalAlignment: modelData.first ? Text.AlignLeft : Text.AlignHCenter
                    text: modelData.label
                    textFormat: Text.PlainText
                    font: BrandFont.sans(10)
                    color: Color.inkSubtle
                }
            }
            Text {
                objectName: "tickEnd"
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: root.model.endLabel
                textFormat: Text.PlainText
                font: BrandFont.sans(10, Font.Bold)
                color: Color.inkMuted
            }
        }

        FlowLayout {
            objectName: "stripLegend"
            Layout.fillWidth: true
            spacing: 16
            lineSpacing: 6
            Repeater {
                model: [
                    { swatch: true, color: Color.inkFaint, text: qsTr("Your voice") },
                    { swatch: true, color: Color.sandDeep, text: root.model.themLegend },
                    { swatch: false, color: Color.positive, text: qsTr("Worked for you") },
                    { swatch: false, color: Color.amber, text: qsTr("Undercut you") },
                    { swatch: false, color: Color.danger, text: qsTr("Worked against you") }
                ]
                delegate: Row {
                    required property var modelData
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: modelData.swatch ? 12 : 8
                        height: modelData.swatch ? 10 : 8
                        radius: modelData.swatch ? 2 : 4
                        color: modelData.color
                    }
                    Text {
                        objectName: "legendText"
                        text: modelData.text
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12)
                        color: Color.inkMuted
                    }
                }
            }
        }
    }
}
