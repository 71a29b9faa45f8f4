import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The chat page of the main window. It holds no chat data: it draws the store and calls its
// operations. The landing (opening texts by entry, composer, suggestions, recent chats) shows
// while no conversation is open; the conversation layout (header, messages, composer) as soon
// as one is. In private mode a cover lies over the page until the user opens the cloud chat.
Item {
    id: root
    objectName: "chatView"
    required property ChatStore chatStore
    // The main window's selection; pages navigate by assigning it.
    property SelectionBinding selection: null
    property string draft: ""
    property bool inputFocused: false
    property bool showsCloudChatInPrivateMode: false

    readonly property bool showsConversation: chatStore.activeConversationId.length > 0
        || chatStore.messages.count > 0 || chatStore.isStreaming
    readonly property bool canSend: draft.trim().length > 0 && !chatStore.isStreaming
    readonly property bool covered: ProcessingModeSetting.modeRaw === "privateOffline"
        && !showsCloudChatInPrivateMode
    readonly property string intentKind: chatStore.entryIntentKind
    readonly property var goalTitles: chatStore.entryGoalTitles

    function send() {
        if (!canSend)
            return
        const text = draft
        draft = ""
        chatStore.startSend(text)
    }
    function navigate(destination) {
        if (selection)
            selection.value = destination
    }
    function focusComposer() {
        Qt.callLater(() => { root.inputFocused = true })
    }
    Component.onCompleted: {
        Analytics.screen("Chat")
        if (intentKind.length > 0)
            focusComposer()
        if (chatStore.conversations.count === 0)
            chatStore.startFetchConversations()
    }
    onIntentKindChanged: if (intentKind.length > 0) focusComposer()
    onShowsConversationChanged: if (showsConversation) Analytics.screen("Chat Conversation")

    Rectangle {
        anchors.fill: parent
        color: Color.paperSunken
    }

    Loader {
        id: layout
        anchors.fill: parent
        sourceComponent: root.showsConversation ? conversationLayout : landingLayout
    }
    Component.onDestruction: layout.sourceComponent = null

    PrivateModeChatOverlay {
        objectName: "privateModeCover"
        anchors.fill: parent
        visible: root.covered
        onOpenCloudChat: root.showsCloudChatInPrivateMode = true
        onOpenConnections: {
            SettingsPages.setPending("mcp")
            ChatLinks.activate("tessarine://settings")
        }
    }

    // The composer bar: the last error over the input box.
    component ComposerBar: ColumnLayout {
        id: bar
        property bool inConversation: false
        spacing: 8

        Text {
            objectName: "chatError"
            visible: root.chatStore.errorMessage.length > 0
            text: root.chatStore.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(12)
            color: Color.critical
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "composerBox"
            Layout.fillWidth: true
            implicitHeight: boxRow.implicitHeight + 16
            radius: 14
            color: Color.paperRaised
            border.width: 1
            border.color: root.inputFocused ? Qt.rgba(Color.forest.r, Color.forest.g, Color.forest.b, 0.55)
                                            : Color.hairline
            clip: true

            RowLayout {
                id: boxRow
                x: 10
                y: 8
                width: parent.width - 20
                spacing: 10

                ChatComposerTextView {
                    id: composer
                    objectName: "composer"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    Layout.leftMargin: 6
                    Layout.rightMargin: 6
                    Layout.topMargin: bar.inConversation ? 4 : 8
                    Layout.bottomMargin: bar.inConversation ? 4 : 8
                    Layout.minimumHeight: 32
                    text: root.draft
                    placeholder: ChatLanding.placeholder(root.intentKind, root.goalTitles)
                    minLines: bar.inConversation ? 1 : 2
                    maxLines: bar.inConversation ? 5 : 8
                    focused: root.inputFocused
                    onEdited: text => root.draft = text
                    onFocusReported: focused => root.inputFocused = focused
                    onSubmitted: root.send()
                }
                CircleButton {
                    objectName: "stopButton"
                    visible: root.chatStore.isStreaming
                    symbol: "stop.fill"
                    symbolSize: 11
                    symbolColor: Color.inkSoft
                    fill: Color.sand
                    border.color: Color.hairlineStrong
                    border.width: 1
                    tooltip: "Stop"
                    Layout.alignment: Qt.AlignBottom
                    onClicked: root.chatStore.stop()
                }
                CircleButton {
                    objectName: "sendButton"
                    visible: !root.chatStore.isStreaming
                    active: root.canSend
                    symbol: "arrow.up"
                    symbolSize: 13
                    symbolWeight: Font.Bold
                    symbolColor: root.canSend ? "white" : Color.inkSubtle
                    fill: root.canSend ? Color.forest : Color.sand
                    Layout.alignment: Qt.AlignBottom
                    onClicked: root.send()
                }
            }
        }
    }

    // A 32-point round button with one symbol.
    component CircleButton: Rectangle {
        id: circle
        property string symbol
        property real symbolSize: 13
        property int symbolWeight: Font.Medium
        property color symbolColor: Color.ink
        property color fill: Color.paperRaised
        property string tooltip
        property bool active: true
        signal clicked()
        implicitWidth: 32
        implicitHeight: 32
        radius: 16
        color: fill
        Icon {
            anchors.centerIn: parent
            symbol: circle.symbol
            size: circle.symbolSize
            font.weight: circle.symbolWeight
            color: circle.symbolColor
        }
        MouseArea {
            id: press
            anchors.fill: parent
            enabled: circle.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: circle.clicked()
        }
        Controls.ToolTip.visible: circle.tooltip.length > 0 && press.containsMouse
        Controls.ToolTip.text: circle.tooltip
    }

    Component {
        id: landingLayout
        Flickable {
            id: landing
            objectName: "chatLanding"
            contentWidth: width
            contentHeight: landingContent.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Controls.ScrollBar.vertical: Controls.ScrollBar {}

            PageContent {
                id: landingContent
                width: landing.width

                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.bottomMargin: 24
                    PageHeader {
                        title: "Chat"
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "chatHeadline"
                        Layout.fillWidth: true
                        text: ChatLanding.headline(root.intentKind, root.goalTitles)
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15)
                        color: Color.inkMuted
                    }
                    Text {
                        objectName: "chatIntroduction"
                        readonly property string body: ChatLanding.introduction(root.intentKind, root.goalTitles)
                        visible: body.length > 0
                        Layout.fillWidth: true
                        text: body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                    }
                }

                ColumnLayout {
                    spacing: 14
                    Layout.fillWidth: true
                    Layout.bottomMargin: 32
                    ComposerBar {
                        inConversation: false
                        Layout.fillWidth: true
                    }
                    GridLayout {
                        objectName: "suggestionGrid"
                        columns: 3
                        columnSpacing: 10
                        rowSpacing: 10
                        Layout.fillWidth: true
                        Repeater {
                            model: ChatLanding.suggestions(root.intentKind, root.goalTitles)
                            SuggestionCard {
                                required property var modelData
                                prompt: modelData.prompt
                                icon: modelData.icon
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.minimumWidth: 10
                                onChosen: {
                                    root.draft = modelData.prompt
                                    root.inputFocused = true
                                }
                            }
                        }
                    }
                }

                ColumnLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        PageEyebrow { label: "Recent chats"; color: Color.inkSubtle }
                        Item { Layout.fillWidth: true }
                        Spinner {
                            objectName: "conversationsLoading"
                            visible: root.chatStore.isLoadingConversations
                            running: visible
                            implicitWidth: 16
                            implicitHeight: 16
                        }
                    }
                    RowCard {
                        objectName: "conversationList"
                        visible: root.chatStore.conversations.count > 0
                        Layout.fillWidth: true
                        Repeater {
                            model: root.chatStore.conversations
                            Column {
                                id: conversationEntry
                                required property string conversationId
                                required property string title
                                required property var activityDate
                                required property int index
                                width: parent ? parent.width : 0
                                RowDivider { visible: conversationEntry.index > 0 }
                                HoverRow {
                                    objectName: "conversationRow"
                                    width: parent.width
                                    onClicked: root.chatStore.startSelectConversation(conversationEntry.conversationId)
                                    RowLayout {
                                        width: parent.width
                                        spacing: 14
                                        Icon {
                                            symbol: "bubble.left"
                                            size: 14
                                            font.weight: Font.Medium
                                            color: Color.inkSubtle
                                            Layout.preferredWidth: 20
                                        }
                                        ColumnLayout {
                                            spacing: 3
                                            Layout.fillWidth: true
                                            Text {
                                                text: conversationEntry.title
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                                font: BrandFont.sans(15, Font.DemiBold)
                                                color: Color.ink
                                                Layout.fillWidth: true
                                            }
                                            Text {
                                                objectName: "conversationDate"
                                                text: ChatLanding.relativeDate(conversationEntry.activityDate)
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                font: BrandFont.sans(13)
                                                color: Color.inkSubtle
                                                Layout.fillWidth: true
                                            }
                                        }
                                        Icon {
                                            symbol: "chevron.right"
                                            size: 11
                                            font.weight: Font.DemiBold
                                            color: Color.inkFaint
                                            Layout.leftMargin: 12
                                        }
                                    }
                                }
                            }
                        }
                    }
                    RowCard {
                        objectName: "noChatsCard"
                        visible: root.chatStore.conversations.count === 0 && !root.chatStore.isLoadingConversations
                        Layout.fillWidth: true
                        Item {
                            width: parent.width
                            implicitHeight: emptyRow.implicitHeight + 26
                            RowLayout {
                                id: emptyRow
                                x: 18
                                y: 13
                                width: parent.width - 36
                                spacing: 12
                                Icon {
                                    symbol: "text.bubble"
                                    size: 15
                                    color: Color.inkSubtle
                                    Layout.preferredWidth: 20
                                }
                                ColumnLayout {
                                    spacing: 3
                                    Layout.fillWidth: true
                                    Text {
                                        text: "No chats yet"
                                        font: BrandFont.sans(15, Font.DemiBold)
                                        color: Color.ink
                                    }
                                    Text {
                                        text: "Ask your first question above to start a conversation."
                                        wrapMode: Text.Wrap
                                        font: BrandFont.sans(13)
                                        color: Color.inkSubtle
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: conversationLayout
        ColumnLayout {
            objectName: "chatConversation"
            spacing: 0

            PageContent {
                topPadding: 20
                bottomPadding: 16
                Layout.fillWidth: true
                ColumnLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 12
                        Layout.fillWidth: true
                        Item {
                            objectName: "backButton"
                            implicitWidth: backRow.implicitWidth
                            implicitHeight: backRow.implicitHeight
                            Row {
                                id: backRow
                                spacing: 5
                                Icon {
                                    symbol: "chevron.left"
                                    size: 11
                                    font.weight: Font.DemiBold
                                    color: Color.forest
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    text: "Chats"
                                    font: BrandFont.sans(13, Font.DemiBold)
                                    color: Color.forest
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root.chatStore.startConversationWith("", "", [])
                            }
                        }
                        Item { Layout.fillWidth: true }
                        CircleButton {
                            objectName: "newChatButton"
                            symbol: "square.and.pencil"
                            symbolSize: 13
                            border.color: Color.hairlineStrong
                            border.width: 1
                            tooltip: "New chat"
                            onClicked: {
                                root.chatStore.startConversationWith("", "", [])
                                root.inputFocused = true
                            }
                        }
                    }
                    Row {
                        id: titleRow
                        spacing: 12
                        Layout.fillWidth: true
                        Text {
                            id: conversationTitle
                            objectName: "conversationTitle"
                            width: Math.min(implicitWidth, titleRow.width
                                            - (respondingLabel.visible ? respondingLabel.implicitWidth + 12 : 0))
                            text: root.chatStore.activeConversationTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: BrandFont.tracked(BrandFont.serif(32), -0.3)
                            color: Color.ink
                        }
                        Text {
                            id: respondingLabel
                            objectName: "respondingLabel"
                            visible: root.chatStore.isStreaming
                            anchors.baseline: conversationTitle.baseline
                            text: "Responding"
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                    }
                }
            }
            RowDivider { Layout.fillWidth: true }

            Flickable {
                id: messageList
                objectName: "messageList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: width
                contentHeight: messagesContent.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Controls.ScrollBar.vertical: Controls.ScrollBar {}

                function scrollTo(messageId) {
                    for (let i = 0; i < messageColumn.children.length; ++i) {
                        const item = messageColumn.children[i]
                        if (item.messageId === messageId) {
                            const top = messagesContent.mapFromItem(messageColumn, 0, item.y).y
                            contentY = Math.max(0, Math.min(top, contentHeight - height))
                            return
                        }
                    }
                }

                PageContent {
                    id: messagesContent
                    width: messageList.width
                    topPadding: 24
                    bottomPadding: 24
                    Column {
                        id: messageColumn
                        width: messagesContent.contentColumn.width
                        spacing: 20

                        Column {
                            objectName: "loadingChat"
                            visible: root.chatStore.isLoadingMessages && root.chatStore.messages.count === 0
                            width: parent.width
                            topPadding: 32
                            spacing: 8
                            Loader {
                                active: parent.visible
                                anchors.horizontalCenter: parent.horizontalCenter
                                sourceComponent: WhistleSpinner { size: 32 }
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "Loading chat..."
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Repeater {
                            model: root.chatStore.messages
                            ChatMessageView {
                                objectName: "chatMessage"
                                required messageId
                                required role
                                required isStreaming
                                required blocks
                                required blockCount
                                required userText
                                width: messageColumn.width
                                onSelectDestination: destination => root.navigate(destination)
                            }
                        }
                        Item {
                            objectName: "scrollRoom"
                            visible: root.chatStore.isStreaming && root.chatStore.scrollTargetMessageId.length > 0
                            width: parent.width
                            height: Math.max(280, 0.72 * messageList.height)
                        }
                    }
                }

                Connections {
                    target: root.chatStore
                    function onScrollTargetMessageIdChanged() {
                        if (root.chatStore.scrollTargetMessageId.length > 0)
                            scrollDelay.restart()
                    }
                }
                Timer {
                    id: scrollDelay
                    interval: 50
                    onTriggered: messageList.scrollTo(root.chatStore.scrollTargetMessageId)
                }
            }

            RowDivider { Layout.fillWidth: true }
            PageContent {
                topPadding: 14
                bottomPadding: 16
                Layout.fillWidth: true
                ComposerBar {
                    inConversation: true
                    Layout.fillWidth: true
                }
            }
        }
    }

    // One suggestion: choosing it puts its prompt in the composer, it sends nothing.
    component SuggestionCard: Rectangle {
        id: card
        objectName: "suggestionCard"
        property string prompt
        property string icon
        signal chosen()
        implicitHeight: Math.max(64, cardRow.implicitHeight + 22)
        radius: 12
        color: cardPointer.containsMouse ? Color.paperSunken : Color.paperRaised
        border.color: Color.hairline
        border.width: 1
        RowLayout {
            id: cardRow
            x: 14
            width: card.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Icon {
                symbol: card.icon
                size: 13
                font.weight: Font.Medium
                color: Color.forest
                Layout.preferredWidth: 18
            }
            Text {
                text: card.prompt
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: BrandFont.sans(14, Font.Medium)
                color: Color.inkSoft
                Layout.fillWidth: true
            }
        }
        MouseArea {
            id: cardPointer
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: card.chosen()
        }
    }
}
