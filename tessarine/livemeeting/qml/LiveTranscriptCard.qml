import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The live transcript as bubbles, the newest kept in view, with the controls to hide the card
// and to stop the recording.
FloatingCard {
    id: root
    objectName: "liveTranscriptCard"
    required property AppState appState
    signal stop()
    title: qsTr("Live transcript")

    TranscriptSearchModel {
        id: search
        appState: root.appState
        onMatchesChanged: if (currentId.length > 0) lines.positionViewAtIndex(root.indexOf(currentId), ListView.Center)
    }
    function indexOf(id) {
        for (let i = 0; i < lines.count; ++i)
            if (lines.itemAtIndex(i) && lines.itemAtIndex(i).lineId === id) return i
        return lines.count - 1
    }

    Row {
        id: searchRow
        x: 16
        width: parent.width - 32
        height: 32
        spacing: 10
        Icon { symbol: "magnifyingglass"; size: 14; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
        BrandTextField {
            id: queryField
            objectName: "transcriptSearchField"
            width: parent.width - 200
            placeholderText: qsTr("Search transcript")
            text: search.query
            onTextEdited: search.query = text
            onAccepted: search.step(1)
        }
        Text {
            objectName: "matchCounter"
            visible: search.query.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: search.matches.length > 0 ? (search.matchIndex + 1) + "/" + search.matches.length : "0/0"
            font: BrandFont.sans(13)
            color: search.matches.length > 0 ? Color.inkMuted : Color.inkSubtle
        }
        Controls.AbstractButton {
            objectName: "copyTranscriptButton"
            visible: search.query.length === 0
            width: 20; height: 20
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { symbol: "doc.on.doc"; size: 14 }
            Controls.ToolTip.visible: hovered
            Controls.ToolTip.text: qsTr("Copy transcript")
            onClicked: search.copyTranscript()
        }
        Controls.AbstractButton {
            objectName: "clearSearchButton"
            visible: search.query.length > 0
            width: 20; height: 20
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { symbol: "xmark"; size: 12 }
            onClicked: search.query = ""
        }
    }

    ListView {
        id: lines
        objectName: "transcriptLines"
        anchors { fill: parent; margins: 16; topMargin: searchRow.height + 8 }
        clip: true
        spacing: 8
        model: root.appState.liveTranscript
        onCountChanged: if (search.query.length === 0) Qt.callLater(positionViewAtEnd)
        delegate: Item {
            required property string text
            required property string speaker
            required property string lineId
            required property int index
            readonly property bool highlighted: search.currentId === lineId
            opacity: search.matches.length > 0 && search.matches.indexOf(lineId) < 0 ? 0.45 : 1
            readonly property bool mine: speaker === "Me"
            width: ListView.view.width
            height: bubble.height
            Rectangle {
                id: bubble
                anchors.right: parent.mine ? parent.right : undefined
                width: Math.min(parent.width * 0.75, bubbleText.implicitWidth + 24)
                height: bubbleText.implicitHeight + 16
                radius: 12
                objectName: parent.highlighted ? "highlightedBubble" : "transcriptBubble"
                color: parent.mine ? Color.sand : Color.forestTint
                border.color: parent.highlighted ? Color.amber : "transparent"
                Text {
                    id: bubbleText
                    x: 12; y: 8
                    width: Math.min(implicitWidth, lines.width * 0.75 - 24)
                    text: parent.parent.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(14)
                    color: Color.ink
                }
            }
        }
    }

    footer: Row {
        x: 16
        height: 52
        spacing: 10
        Controls.AbstractButton {
            objectName: "transcriptStopButton"
            visible: root.appState.isRecording
            anchors.verticalCenter: parent.verticalCenter
            width: 28; height: 28
            background: Rectangle { radius: 14; color: Color.critical }
            Controls.ToolTip.visible: hovered
            Controls.ToolTip.text: qsTr("Stop recording")
            onClicked: root.stop()
        }
    }
}
