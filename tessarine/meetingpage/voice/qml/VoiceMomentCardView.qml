import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The card of one open voice moment: its name and place, the headline, how the user sounded
// against how it likely came across, the audio around it with the measured chips, what the
// listener heard and what to try. The verdict shows only as colour (rail, pill, border, second
// box) and in the suggestion's eyebrow. `card` is the section model's card(index); the card
// plays through the page's moment player and asks to be closed (`close`).
Rectangle {
    id: root
    objectName: "voiceSectionCard"
    required property VoiceMomentsModel model
    required property var card
    property MeetingPagePlayback playback
    property bool compact: false
    // Whether the listener disclosure is open; a new card starts closed, and so does the card
    // when the section opens another moment in it.
    property bool heardOpen: false
    signal close()

    readonly property int momentIndex: card.index
    onMomentIndexChanged: heardOpen = false
    readonly property bool playing: playback !== null && playback.momentPlaying === momentIndex
                                    && playback.player !== null && playback.player.isPlaying
                                    && playback.isPlayingMoment(momentIndex)
    readonly property bool canPlay: playback !== null && playback.player !== null
                                    && playback.player.duration > 0 && playback.canPlay()

    implicitHeight: content.implicitHeight + 56
    radius: 16
    color: Color.paperRaised
    border.width: 1.5
    border.color: card.accent

    component DeliveryBox: Rectangle {
        id: box
        property string eyebrow
        property color eyebrowColor
        property string text
        property int weight: Font.Normal
        property color textColor
        implicitHeight: boxColumn.implicitHeight + 36
        radius: 12
        ColumnLayout {
            id: boxColumn
            x: 20
            y: 18
            width: box.width - 40
            spacing: 8
            PageEyebrow { label: box.eyebrow; color: box.eyebrowColor; size: 11 }
            Text {
                objectName: "deliveryText"
                Layout.fillWidth: true
                text: box.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(16, box.weight)
                color: box.textColor
                lineHeightMode: Text.FixedHeight
                lineHeight: deliveryMetrics.lineSpacing + MeetingPageStyle.lineSpacing(MeetingPageStyle.Sans, 16, 1.5)
                FontMetrics { id: deliveryMetrics; font: BrandFont.sans(16, box.weight) }
            }
        }
    }
    component Arrow: Text {
        textFormat: Text.PlainText
        Layout.preferredWidth: 24
        horizontalAlignment: Text.AlignHCenter
        font: BrandFont.sans(18)
        color: Color.inkFaint
    }

    // The verdict rail down the leading inset.
    Item {
        x: 32
        y: 28
        width: 32
        height: root.height - 56
        Rectangle { x: 10; y: 10; width: 12; height: 12; radius: 6; color: root.card.accent }
        Rectangle {
            x: 15; y: 32
            width: 2
            height: Math.max(0, parent.height - 32)
            color: root.card.accent
            opacity: 0.3
        }
    }

    ColumnLayout {
        id: content
        x: 32 + 56
        y: 28
        width: root.width - 64 - 56
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                objectName: "cardNamePill"
                implicitWidth: namePill.implicitWidth + 26
                implicitHeight: namePill.implicitHeight + 8
                radius: height / 2
                color: root.card.accent
                Text {
                    id: namePill
                    anchors.centerIn: parent
                    text: root.card.name
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13, Font.Bold)
                    color: "white"
                }
            }
            Text {
                objectName: "cardPlace"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.minimumWidth: Math.min(implicitWidth, 60)
                text: root.card.place
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            Text {
                objectName: "cardQuote"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                text: root.card.quote
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(14)
                color: Color.inkMuted
            }
            T.AbstractButton {
                id: playButton
                objectName: "cardPlay"
                enabled: root.canPlay
                opacity: enabled ? 1 : 0.5
                implicitHeight: 38
                implicitWidth: playRow.implicitWidth + 28
                containmentMask: CapsuleMask { target: playButton }
                onClicked: if (root.playback) root.playback.toggleMoment(root.momentIndex, root.card.at, root.card.end)
                background: Rectangle { radius: height / 2; color: root.playing ? Color.ink : Color.forest }
                contentItem: Item {
                    Row {
                        id: playRow
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            symbol: root.playing ? "pause.fill" : "play.fill"
                            size: 12
                            font.bold: true
                            color: "white"
                        }
                        Text {
                            objectName: "cardPlayLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.playing ? qsTr("Pause") : qsTr("Play this moment")
                            textFormat: Text.PlainText
                            font: BrandFont.sans(14, Font.Bold)
                            color: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.card.range
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12, Font.Medium)
                            color: "white"
                            opacity: 0.8
                        }
                    }
                }
            }
            RoundCloseButton {
                objectName: "cardClose"
                onClicked: root.close()
            }
        }

        Text {
            objectName: "cardHeadline"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.card.headline
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: MeetingPageStyle.display(30)
            color: Color.ink
            lineHeightMode: Text.FixedHeight
            lineHeight: headlineMetrics.lineSpacing + MeetingPageStyle.lineSpacing(MeetingPageStyle.Display, 30, 1.2)
            FontMetrics { id: headlineMetrics; font: MeetingPageStyle.display(30) }
        }

        GridLayout {
            objectName: "deliveryBoxes"
            Layout.fillWidth: true
            flow: root.compact ? GridLayout.TopToBottom : GridLayout.LeftToRight
            rows: root.compact ? 3 : 1
            columns: root.compact ? 1 : 3
            rowSpacing: 8
            columnSpacing: 12
            DeliveryBox {
                objectName: "youSoundedBox"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.alignment: Qt.AlignVCenter
                eyebrow: qsTr("How you sounded")
                eyebrowColor: Color.inkSubtle
                text: root.card.youSounded
                textColor: Color.inkSoft
                color: Color.paperSunken
            }
            Arrow {
                objectName: "deliveryArrow"
                Layout.alignment: root.compact ? Qt.AlignLeft : Qt.AlignVCenter
                text: root.compact ? "\u2193" : "\u2192"
            }
            DeliveryBox {
                objectName: "theyHeardBox"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.alignment: Qt.AlignVCenter
                eyebrow: qsTr("How they likely heard it")
                eyebrowColor: root.card.accent
                text: root.card.theyHeard
                weight: Font.Medium
                textColor: Color.ink
                color: root.card.tint
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            PageEyebrow { label: qsTr("What the audio picked up") }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: audioColumn.implicitHeight + 20
                radius: 10
                color: Color.paperSunken
                ColumnLayout {
                    id: audioColumn
                    x: 12
                    y: 10
                    width: parent.width - 24
                    spacing: 4
                    WaveformCanvas {
                        objectName: "cardWaveform"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 48
                        model: root.model
                        withMarkers: false
                        total: root.model.duration
                        barHeight: 48
                        from: root.card.from
                        to: root.card.to
                        step: root.card.step
                        highlight: root.momentIndex
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            objectName: "cardWindowFrom"
                            text: root.card.fromLabel
                            textFormat: Text.PlainText
                            font: BrandFont.sans(10)
                            color: Color.inkSubtle
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "cardWindowTo"
                            text: root.card.toLabel
                            textFormat: Text.PlainText
                            font: BrandFont.sans(10)
                            color: Color.inkSubtle
                        }
                    }
                }
            }
            FlowLayout {
                objectName: "cardChips"
                visible: root.card.chips.length > 0
                Layout.fillWidth: true
                spacing: 8
                lineSpacing: 8
                Repeater {
                    model: root.card.chips
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "cardChip"
                        implicitWidth: chipRow.implicitWidth + 20
                        implicitHeight: chipRow.implicitHeight + 12
                        radius: 8
                        color: Color.sand
                        Row {
                            id: chipRow
                            x: 10
                            y: 6
                            spacing: 6
                            Text {
                                id: chipLabel
                                text: modelData.label
                                textFormat: Text.PlainText
                                font: BrandFont.sans(12)
                                color: Color.inkMuted
                            }
                            Text {
                                anchors.baseline: chipLabel.baseline
                                text: modelData.value
                                textFormat: Text.PlainText
                                font: BrandFont.sans(13, Font.Bold)
                                color: Color.ink
                            }
                            Text {
                                anchors.baseline: chipLabel.baseline
                                visible: modelData.note.length > 0
                                text: modelData.note
                                textFormat: Text.PlainText
                                font: BrandFont.sans(12)
                                color: Color.inkSubtle
                            }
                        }
                    }
                }
            }
        }

        DisclosureLine {
            objectName: "cardHeard"
            visible: root.card.heard
            Layout.fillWidth: true
            topBorder: false
            summary: root.card.heardSummary
            isOpen: root.heardOpen
            onToggled: root.heardOpen = !root.heardOpen
            Text {
                objectName: "cardHeardText"
                y: 4
                width: content.width  // the column's, which the disclosure's own width follows
                text: root.card.heardText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }

        TryBox {
            objectName: "cardTry"
            visible: root.card.tryText.length > 0
            Layout.fillWidth: true
            eyebrow: root.card.tryEyebrow
            text: root.card.tryText
            textSize: 16
            topInset: 18
            bottomInset: 18
            leadingInset: 22
            trailingInset: 22
            radius: 12
        }
    }
}
