import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// Questions about what was said so far, each answered on its own from the transcript of the
// moment it was asked.
FloatingCard {
    id: root
    objectName: "liveAskCard"
    required property LiveRecording recording
    readonly property alias ask: ask
    standardHeader: false

    LiveAskModel { id: ask; recording: root.recording }
    Component.onCompleted: { ask.refreshReadiness(); input.forceActiveFocus() }

    headerItems: [
        Controls.AbstractButton {
            objectName: "askCloseButton"
            width: 24; height: 24
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            hoverEnabled: true
            contentItem: Icon { symbol: "chevron.down"; size: 14; color: Color.inkMuted }
            BrandToolTip {
                visible: parent.hovered
                text: qsTr("Close")
            }
            onClicked: root.close()
        },
        Controls.AbstractButton {
            objectName: "newConversationButton"
            anchors { right: parent ? parent.right : undefined; verticalCenter: parent ? parent.verticalCenter : undefined }
            width: 24; height: 24
            hoverEnabled: true
            contentItem: Icon { symbol: "square.and.pencil"; size: 15; color: Color.inkMuted }
            BrandToolTip {
                visible: parent.hovered
                text: qsTr("New conversation")
            }
            onClicked: ask.newConversation()
        }
    ]

    ListView {
        id: conversation
        objectName: "askConversation"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: inputRow.top; bottomMargin: 14 }
        clip: true
        spacing: 14
        topMargin: 16
        bottomMargin: 16
        model: ask.entries
        Controls.ScrollBar.vertical: Controls.ScrollBar {}
        // Only a new entry scrolls; an answer arriving leaves the view where it is.
        property int shownCount: 0
        onCountChanged: {
            if (count > shownCount && count > 0) Qt.callLater(() => conversation.positionViewAtEnd())
            shownCount = count
        }
        header: Text {
            objectName: "askPlaceholder"
            visible: ask.entryCount === 0
            width: conversation.width
            // From the entries, not from `visible`: that also follows the card's own showing.
            height: ask.entryCount === 0 ? implicitHeight + 30 : 0
            topPadding: 30
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: ask.usable ? qsTr("Ask about anything said so far.")
                             : qsTr("Add an API key in Settings under Models & AI to ask questions.")
            textFormat: Text.PlainText
            font: BrandFont.sans(14); color: Color.inkSubtle
        }
        delegate: Column {
            required property var modelData
            x: 16
            width: conversation.width - 32
            spacing: 10
            Item {
                width: parent.width
                height: bubble.height
                Rectangle {
                    id: bubble
                    objectName: "askQuestionBubble"
                    anchors.right: parent.right
                    width: Math.min(parent.width * 0.8, questionText.implicitWidth + 28)
                    height: questionText.implicitHeight + 18
                    radius: 16
                    color: Color.sand
                    Text {
                        id: questionText
                        x: 14; y: 9
                        width: Math.min(implicitWidth, bubble.parent.width * 0.8 - 28)
                        text: modelData.question
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15); color: Color.ink
                    }
                }
            }
            Row {
                objectName: "askThinking"
                visible: modelData.pending
                spacing: 6
                Icon { symbol: "ellipsis"; size: 14; color: Color.inkFaint }
                Text { text: qsTr("Thinking…"); font: BrandFont.sans(14); color: Color.inkSubtle }
            }
            TextEdit {
                objectName: "askAnswer"
                visible: !modelData.pending
                width: parent.width
                readOnly: true
                selectByMouse: true
                text: modelData.answer
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: BrandFont.sans(15); color: Color.ink
            }
        }
    }

    Rectangle {
        id: inputRow
        objectName: "askInputRow"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 14 }
        height: 42
        radius: 21
        color: Color.paperSunken
        border.color: Color.hairline
        BrandTextField {
            id: input
            objectName: "askInput"
            anchors { left: parent.left; leftMargin: 18; right: sendButton.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
            background: null
            leftPadding: 0
            placeholderText: qsTr("Ask anything about this meeting…")
            font: BrandFont.sans(14)
            color: Color.inkSoft
            enabled: ask.usable
            text: ask.question
            onTextEdited: ask.question = text
            onAccepted: ask.send()
        }
        Controls.AbstractButton {
            id: sendButton
            objectName: "askSendButton"
            anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
            width: 30; height: 30
            enabled: ask.canPress
            background: Rectangle { radius: 15; color: ask.usable ? Color.forest : Color.inkFaint }
            contentItem: Icon { symbol: ask.hasTask ? "stop.fill" : "arrow.up"; size: 12; font.bold: true; color: "white" }
            onClicked: ask.press()
        }
    }
}
