import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The live transcript as bubbles, the newest kept in view, searchable, with the controls to hide
// the card and to stop the recording.
FloatingCard {
    id: root
    objectName: "liveTranscriptCard"
    required property LiveRecording recording
    property bool followLatest: true
    // The recording stopped and the meeting is being processed or analysed (told by the host).
    property bool ended: false
    signal stop()
    standardHeader: false

    readonly property bool recordingRuns: root.recording.isRecording && !isNaN(root.recording.recordingStartTime.getTime())

    TranscriptSearchModel {
        id: search
        recording: root.recording
        onMatchesChanged: root.centreCurrent()
    }
    function centreCurrent() {
        // Any row, also one whose bubble was never made.
        if (search.currentRow >= 0) lines.positionViewAtIndex(search.currentRow, ListView.Center)
    }
    function jumpToLatest() {
        search.query = ""
        root.followLatest = true
        if (lines.count > 0) lines.positionViewAtEnd()
    }

    component HeaderButton: Controls.AbstractButton {
        id: hb
        property string symbol
        property string tip
        width: 20; height: 20
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        hoverEnabled: true
        contentItem: Icon { symbol: hb.symbol; size: 14; color: Color.inkMuted }
        BrandToolTip {
            visible: parent.hovered && parent.tip.length > 0
            text: parent.tip
        }
    }

    headerItems: Row {
        id: headerRow
        width: parent.width
        height: 30
        spacing: 10
        Icon { symbol: "magnifyingglass"; size: 14; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
        BrandTextField {
            id: queryField
            objectName: "transcriptSearchField"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - trailing.width - 30 - 30
            background: null
            leftPadding: 0
            placeholderText: qsTr("Search transcript")
            font: BrandFont.sans(14)
            color: Color.inkSoft
            text: search.query
            onTextEdited: search.query = text
            onAccepted: search.step(1)
        }
        Row {
            id: trailing
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            // Matches: the position and the steppers.
            Text {
                objectName: "matchCounter"
                visible: search.query.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: search.matchCount > 0 ? (search.matchIndex + 1) + "/" + search.matchCount : "0/0"
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: search.matchCount > 0 ? Color.inkMuted : Color.inkSubtle
            }
            HeaderButton {
                objectName: "previousMatchButton"
                visible: search.matchCount > 0
                symbol: "chevron.up"
                onClicked: search.step(-1)
            }
            HeaderButton {
                objectName: "nextMatchButton"
                visible: search.matchCount > 0
                symbol: "chevron.down"
                onClicked: search.step(1)
            }
            HeaderButton {
                objectName: "clearSearchButton"
                visible: search.query.length > 0
                symbol: "xmark"
                onClicked: search.query = ""
            }
            // No query: the recording's status and the copy.
            Row {
                objectName: "transcriptStatus"
                visible: search.query.length === 0 && (root.recordingRuns || root.ended)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Rectangle {
                    visible: root.recordingRuns
                    width: 6; height: 6; radius: 3
                    color: Color.critical
                    anchors.verticalCenter: parent.verticalCenter
                }
                ElapsedTimeLabel {
                    objectName: "transcriptElapsed"
                    textFormat: Text.PlainText
                    visible: root.recordingRuns
                    since: root.recording.recordingStartTime
                    font: BrandFont.sans(13); color: Color.inkMuted
                }
                Text {
                    id: statusEnded
                    objectName: "transcriptEnded"
                    visible: !root.recordingRuns && root.ended
                    text: qsTr("Ended")
                    font: BrandFont.sans(13); color: Color.inkSubtle
                }
            }
            HeaderButton {
                objectName: "copyTranscriptButton"
                visible: search.query.length === 0
                symbol: "doc.on.doc"
                tip: qsTr("Copy transcript")
                onClicked: search.copyTranscript()
            }
        }
        Controls.AbstractButton {
            objectName: "cardCloseButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 30; height: 30
            hoverEnabled: true
            background: Rectangle { radius: 15; color: Color.paperRaised; border.color: Color.hairline }
            contentItem: Icon { symbol: "chevron.down"; size: 12; font.weight: Font.DemiBold; color: Color.inkMuted }
            BrandToolTip {
                visible: parent.hovered
                text: qsTr("Hide transcript (Esc)")
            }
            onClicked: root.close()
        }
    }
    // Escape hides the card wherever the focus is inside it.
    Shortcut { sequence: "Esc"; context: Qt.WindowShortcut; enabled: root.visible; onActivated: root.close() }

    ListView {
        id: lines
        objectName: "transcriptLines"
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        clip: true
        spacing: 10
        topMargin: 16
        bottomMargin: 16
        model: root.recording.liveTranscript
        Controls.ScrollBar.vertical: Controls.ScrollBar {}
        // The newest line also grows in place (the open utterance's caption, a final replacing
        // it), and a bubble's height is known only once it is laid out: the end is followed
        // whenever the content's height changes, not only when a line is added.
        function followEnd() { if (root.followLatest && search.query.length === 0) Qt.callLater(positionViewAtEnd) }
        onCountChanged: followEnd()
        onContentHeightChanged: followEnd()
        header: Column {
            width: lines.width
            Item {
                objectName: "transcriptDivider"
                visible: !isNaN(root.recording.recordingStartTime.getTime())
                width: parent.width
                height: visible ? 28 : 0
                Text {
                    id: dividerText
                    objectName: "transcriptDividerText"
                    anchors.centerIn: parent
                    // Hours and minutes in the locale's short style, whose C form also carries seconds.
                    text: qsTr("Today at %1").arg(Qt.formatTime(root.recording.recordingStartTime,
                                                                Qt.locale().timeFormat(Locale.ShortFormat).replace(/[.:]ss/, "")))
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12); color: Color.inkSubtle
                }
                Rectangle { anchors.verticalCenter: parent.verticalCenter; x: 0; width: dividerText.x - 8; height: 1; color: Color.hairline }
                Rectangle { anchors.verticalCenter: parent.verticalCenter; x: dividerText.x + dividerText.width + 8
                            width: parent.width - x; height: 1; color: Color.hairline }
            }
            Text {
                objectName: "transcriptListening"
                visible: lines.count === 0
                width: parent.width
                height: visible ? implicitHeight : 0
                topPadding: 30
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Listening…")
                font: BrandFont.sans(14); color: Color.inkSubtle
            }
        }
        delegate: Item {
            id: row
            required property string text
            required property string speaker
            required property string lineId
            required property int index
            readonly property bool mine: speaker === "Me"
            readonly property bool highlighted: search.currentId === lineId
            readonly property string label: search.matchCount, root.recording.liveTranscript.count, search.labelAt(index)
            opacity: search.matchCount > 0 && !search.isMatchAt(index) ? 0.45 : 1
            width: ListView.view.width
            height: stack.height + 8
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: row.highlighted ? Qt.rgba(Color.amber.r, Color.amber.g, Color.amber.b, 0.18) : "transparent"
            }
            Column {
                id: stack
                x: 6; y: 4
                width: parent.width - 12
                spacing: 4
                Row {
                    objectName: "speakerLabel"
                    visible: row.label.length > 0
                    leftPadding: 4
                    spacing: 5
                    Rectangle { width: 6; height: 6; radius: 3; color: Color.forest; anchors.verticalCenter: parent.verticalCenter }
                    Text { textFormat: Text.PlainText; text: row.label; font: BrandFont.sans(12, Font.DemiBold); color: Color.inkSubtle }
                }
                Item {
                    width: parent.width
                    height: bubble.height
                    Rectangle {
                        id: bubble
                        anchors.right: row.mine ? parent.right : undefined
                        // The line's natural width, measured apart from the wrapped text it sizes.
                        TextMetrics { id: natural; font: bubbleText.font; text: row.text }
                        width: Math.min(640, parent.width, Math.ceil(natural.advanceWidth) + 29)
                        height: bubbleText.implicitHeight + 18
                        radius: 16
                        objectName: row.highlighted ? "highlightedBubble" : "transcriptBubble"
                        color: row.mine ? Color.sand : Color.forestTint
                        Text {
                            id: bubbleText
                            x: 14; y: 9
                            width: bubble.width - 28
                            text: row.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeight: 1.1
                            font: BrandFont.sans(15)
                            color: Color.ink
                        }
                    }
                }
            }
        }

        Controls.AbstractButton {
            objectName: "jumpToLatestButton"
            visible: search.query.length > 0
            anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 12 }
            height: 32
            width: jumpRow.implicitWidth + 28
            background: Rectangle { radius: 16; color: Color.paperRaised; border.color: Color.hairlineStrong }
            contentItem: Item {
                Row {
                    id: jumpRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text { text: qsTr("Jump to latest"); font: BrandFont.sans(13, Font.Bold); color: Color.ink }
                    Icon { symbol: "arrow.down"; size: 13; color: Color.ink; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            onClicked: root.jumpToLatest()
        }
    }

    footer: Row {
        x: 16
        height: 52
        spacing: 10
        WaveformView {
            width: 16; height: 18
            anchors.verticalCenter: parent.verticalCenter
            level: root.recording.inputLevel
            recordingStartTime: root.recording.recordingStartTime
        }
        Controls.AbstractButton {
            objectName: "footerHideButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 20; height: 20
            hoverEnabled: true
            contentItem: Icon { symbol: "chevron.down"; size: 11; font.bold: true; color: Color.inkMuted }
            BrandToolTip {
                visible: parent.hovered
                text: qsTr("Hide transcript")
            }
            onClicked: root.close()
        }
        Controls.AbstractButton {
            objectName: "transcriptStopButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            hoverEnabled: true
            background: Rectangle { radius: 7; color: Color.critical }
            BrandToolTip {
                visible: parent.hovered
                text: qsTr("Stop recording")
            }
            onClicked: root.stop()
        }
    }
}
