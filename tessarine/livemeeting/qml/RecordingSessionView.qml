import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The page of a running recording: title, status chips, notes, and the floating controls. Its
// state lives in `session`, so a visit to another page keeps the open card and the pane.
Rectangle {
    id: root
    required property LiveRecording recording
    // The people the picker of the people row offers (none: no one to offer).
    property var knownPeople: null
    property bool isSelectedPage: true
    readonly property alias session: session

    color: Color.paperSunken

    RecordingSessionModel {
        id: session
        recording: root.recording
        isSelectedPage: root.isSelectedPage
        offeredWidth: root.width
        windowOnScreen: reader.onScreen
    }
    WindowOnScreenReader { id: reader; objectName: "windowOnScreenReader" }

    component Chip: Rectangle {
        default property alias content: chipRow.data
        implicitWidth: chipRow.implicitWidth + 20
        height: 28
        radius: 14
        color: Color.paperRaised
        border.color: Color.hairline
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: 6
        }
    }
    component SpeakerChip: Chip {
        id: speakerChip
        property string letter
        property string name
        property string time
        property color badge
        Rectangle {
            width: 18; height: 18; radius: 9
            color: speakerChip.badge
            anchors.verticalCenter: parent.verticalCenter
            Text {
                anchors.centerIn: parent
                text: speakerChip.letter
                textFormat: Text.PlainText
                font: BrandFont.sans(10, Font.Bold)
                color: "white"
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: speakerChip.name
            textFormat: Text.PlainText
            font: BrandFont.sans(13); color: Color.inkSoft
        }
        Text {
            objectName: "speakingTime"
            anchors.verticalCenter: parent.verticalCenter
            text: speakerChip.time
            textFormat: Text.PlainText
            font: BrandFont.sans(12); color: Color.inkSubtle
        }
    }

    // The main column gives way to the brief pane at the trailing edge of wide pages.
    Item {
        id: mainColumn
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: parent.width - (session.showsBriefPane ? 340 : 0)
        Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    Controls.ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        Column {
            id: surface
            x: 32
            width: Math.min(760, scroller.availableWidth - 64)
            topPadding: 28
            bottomPadding: 140
            spacing: 18

            BrandTextField {
                objectName: "titleField"
                width: parent.width
                leftPadding: 0
                background: null
                placeholderText: qsTr("New meeting")
                font: BrandFont.serif(32)
                Component.onCompleted: font.letterSpacing = -0.3
                color: Color.ink
                enabled: !root.recording.isSavingCurrentPage
                text: root.recording.liveMeetingTitle
                onTextEdited: root.recording.liveMeetingTitle = text
            }

            Flow {
                objectName: "statusLine"
                width: parent.width
                spacing: 8
                Chip {
                    objectName: "processingChip"
                    visible: session.showsProcessingChip
                    Spinner { width: 12; height: 12; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "processingChipText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: session.processingStageText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13); color: Color.inkSoft
                    }
                }
                Chip {
                    Icon { symbol: "calendar"; size: 13; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "dateChipText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: session.dateText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13); color: Color.inkMuted
                    }
                }
                Chip {
                    objectName: "appChip"
                    visible: root.recording.detectedApp.length > 0
                    Icon { symbol: "video"; size: 13; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.recording.detectedApp
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13); color: Color.inkMuted
                    }
                }
                SpeakerChip {
                    objectName: "youChip"
                    visible: session.hasMeLines
                    letter: "Y"; name: qsTr("You"); badge: Color.forest
                    time: session.meSpeakingText
                }
                SpeakerChip {
                    objectName: "themChip"
                    visible: session.hasThemLines
                    letter: "T"; name: qsTr("Them"); badge: Color.inkSubtle
                    time: session.themSpeakingText
                }
            }

            LiveMeetingPeopleRow {
                objectName: "peopleRow"
                width: parent.width
                recording: root.recording
                knownPeople: root.knownPeople
                enabled: !root.recording.isSavingCurrentPage
            }

            Item {
                width: parent.width
                height: Math.max(360, notes.implicitHeight)
                Controls.TextArea {
                    id: notes
                    objectName: "notesEditor"
                    anchors.fill: parent
                    topPadding: 8
                    leftPadding: 5
                    background: null
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font: BrandFont.sans(15)
                    color: Color.inkSoft
                    enabled: !root.recording.isSavingCurrentPage
                    text: root.recording.meetingNotes
                    onTextChanged: if (text !== root.recording.meetingNotes) root.recording.meetingNotes = text
                }
                Text {
                    objectName: "notesPlaceholder"
                    visible: notes.length === 0 && notes.preeditText.length === 0
                    x: 5; y: 8
                    text: qsTr("Write notes…")
                    font: BrandFont.sans(15)
                    color: Color.inkFaint
                }
            }
        }
    }

    // The floating card and the controls, over the bottom of the page.
    Column {
        id: bottomStack
        anchors { bottom: parent.bottom; bottomMargin: 24; horizontalCenter: parent.horizontalCenter }
        width: Math.min(900, parent.width - 64)
        spacing: 12

        // A card rises from the bottom edge and fades in, and sinks the same way when closed
        // (0.3 s), while the rest of the stack glides to its place; the card that leaves stays
        // built until it is gone.
        Item {
            id: cardSlot
            objectName: "cardSlot"
            readonly property real fullHeight: Math.min(560, root.height - 120)
            property string shownCard
            Component.onCompleted: shownCard = session.card
            property real openness: session.card.length > 0 ? 1 : 0
            Behavior on openness { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
            width: parent.width
            height: fullHeight * openness
            // Shown from the moment a card opens, so the card is never hidden and shown again
            // as the ease begins.
            visible: openness > 0 || session.card.length > 0
            clip: openness < 1
            Connections {
                target: session
                function onCardChanged() {
                    if (session.card.length > 0) cardSlot.shownCard = session.card
                }
            }
            Loader {
                objectName: "cardLoader"
                width: parent.width
                height: cardSlot.fullHeight
                opacity: cardSlot.openness
                active: session.card.length > 0 || cardSlot.visible
                sourceComponent: cardSlot.shownCard === "transcript" ? transcriptCard : askCard
            }
        }

        Row {
            objectName: "controlRow"
            visible: session.card !== "transcript"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10

            Rectangle {
                objectName: "controlCapsule"
                height: 44
                width: capsuleRow.implicitWidth + 28
                radius: 22
                color: Color.paperRaised
                border.color: Color.hairline
                CapsuleShadow {}
                Row {
                    id: capsuleRow
                    anchors.centerIn: parent
                    spacing: 10
                    WaveformView {
                        visible: root.recording.isRecording
                        width: 16; height: 18
                        anchors.verticalCenter: parent.verticalCenter
                        level: root.recording.inputLevel
                        recordingStartTime: root.recording.recordingStartTime
                    }
                    Spinner {
                        visible: !root.recording.isRecording
                        width: 16; height: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "capsuleStageText"
                        visible: !root.recording.isRecording
                        width: 150
                        elide: Text.ElideRight
                        anchors.verticalCenter: parent.verticalCenter
                        text: session.processingStageText
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13); color: Color.inkMuted
                    }
                    IconButton {
                        objectName: "transcriptToggle"
                        symbol: session.card === "transcript" ? "chevron.down" : "chevron.up"
                        tip: session.card === "transcript" ? qsTr("Hide transcript") : qsTr("Show the transcript")
                        onClicked: session.toggleTranscript()
                    }
                    IconButton {
                        objectName: "briefToggle"
                        visible: session.briefAvailable
                        symbol: "sidebar.trailing"
                        symbolSize: 12
                        symbolWeight: Font.DemiBold
                        tint: session.briefVisible ? Color.forest : Color.inkMuted
                        tip: session.briefVisible ? qsTr("Hide the live brief") : qsTr("Show the live brief")
                        onClicked: session.briefVisible = !session.briefVisible
                    }
                    Controls.AbstractButton {
                        objectName: "stopButton"
                        visible: root.recording.isRecording
                        width: 14; height: 14
                        anchors.verticalCenter: parent.verticalCenter
                        hoverEnabled: true
                        background: Rectangle { radius: 7; color: Color.critical }
                        BrandToolTip {
                            visible: parent.hovered
                            text: qsTr("Stop recording")
                        }
                        onClicked: session.stop()
                    }
                }
            }

            Controls.AbstractButton {
                objectName: "askEntry"
                height: 44
                width: Math.min(520, Math.max(200, bottomStack.width - 10 - parent.children[0].width))
                background: Rectangle {
                    radius: 22
                    color: Color.paperRaised
                    border.color: Color.hairline
                    CapsuleShadow {}
                }
                contentItem: Text {
                    leftPadding: 18
                    verticalAlignment: Text.AlignVCenter
                    text: qsTr("Ask anything")
                    font: BrandFont.sans(14); color: Color.inkSubtle
                }
                onClicked: session.openAsk()
            }
        }
    }

    }

    // The pane comes in from the trailing edge and fades in, and leaves the same way (0.2 s,
    // with the main column giving way); it stays built until it has left.
    Loader {
        id: paneSlot
        objectName: "briefPaneSlot"
        property real openness: session.showsBriefPane ? 1 : 0
        Behavior on openness { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        active: session.showsBriefPane || openness > 0
        anchors { right: parent.right; rightMargin: 20; top: parent.top; topMargin: 20; bottom: parent.bottom; bottomMargin: 20 }
        width: 320
        opacity: openness
        transform: Translate { x: (1 - paneSlot.openness) * (paneSlot.width + 20) }
        sourceComponent: LiveBriefPane {
            recording: root.recording
            model: session.brief
            onCloseRequested: session.briefVisible = false
        }
    }

    // The controls float over the notes on a soft shadow: black at 8 %, blurred over 10 points,
    // 4 down.
    component CapsuleShadow: SoftShadow {
        objectName: "capsuleShadow"
        z: -1
        y: 4
        width: parent.width
        height: parent.height
        radius: height / 2
        blur: 10
        color: Qt.rgba(0, 0, 0, 0.08)
        hollow: true
    }

    component IconButton: Controls.AbstractButton {
        id: iconButton
        property string symbol
        property string tip
        property color tint: Color.inkMuted
        property int symbolSize: 11
        property int symbolWeight: Font.Bold
        width: 20; height: 20
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        hoverEnabled: true
        contentItem: Icon {
            symbol: iconButton.symbol
            size: iconButton.symbolSize
            font.weight: iconButton.symbolWeight
            color: iconButton.tint
        }
        BrandToolTip {
            visible: parent.hovered && parent.tip.length > 0
            text: parent.tip
        }
    }

    Component {
        id: transcriptCard
        LiveTranscriptCard {
            recording: root.recording
            ended: session.showsProcessingChip
            onClose: session.closeCard()
            onStop: session.stop()
        }
    }
    Component {
        id: askCard
        LiveAskCard {
            recording: root.recording
            onClose: session.closeCard()
        }
    }
}
