import QtQuick
import QtQuick.Templates as T
import Tessarine

// The floating ask bar at the foot of the meeting page: a composer for a question about the
// meeting, with three suggested questions listed while it has focus. Choosing a suggestion puts
// it into the field; Return or the send button hands the trimmed question to `asked` once.
// `suggestions` entries are {prompt, icon}.
Item {
    id: root
    property var suggestions: []
    property string draft
    property bool focused: false
    readonly property bool canSend: prefs.canSend(draft)
    signal asked(string question)

    implicitWidth: 680 + 64
    implicitHeight: bar.height + 8 + 16

    function submit() {
        if (!prefs.canSend(root.draft))
            return
        const question = prefs.question(root.draft)
        root.draft = ""
        root.focused = false
        root.asked(question)
    }

    ChatBarPreferences { id: prefs }

    // The bar's shadow: black at 18 %, blurred over 22 points, 8 down.
    SoftShadow {
        objectName: "chatBarShadow"
        x: bar.x
        y: bar.y + 8
        width: bar.width
        height: bar.height
        radius: 16
        blur: 22
        color: Qt.rgba(0, 0, 0, 0.18)
        hollow: true
    }

    Rectangle {
        id: bar
        objectName: "chatBar"
        x: Math.max(32, (root.width - width) / 2)
        y: 8
        width: Math.max(0, Math.min(680, root.width - 64))
        height: column.implicitHeight
        radius: 16
        color: Qt.rgba(0.988, 0.982, 0.973, 1)
        border.color: Qt.rgba(Color.accent.r, Color.accent.g, Color.accent.b, root.focused ? 0.7 : 0.3)
        border.width: root.focused ? 1.5 : 1
        clip: true
        // Focus and the suggestions preference open and close the panel with a short ease-out.
        Behavior on height { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Behavior on border.width { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

        Column {
            id: column
            width: parent.width

            Column {
                objectName: "suggestionPanel"
                visible: root.focused
                width: parent.width
                padding: 6
                spacing: 2

                T.AbstractButton {
                    objectName: "suggestionHeader"
                    width: parent.width - 12
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    hoverEnabled: true
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 6
                    bottomPadding: prefs.showSuggestions ? 2 : 6
                    focusPolicy: Qt.NoFocus
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: prefs.showSuggestions ? qsTr("Hide suggested questions") : qsTr("Show suggested questions")
                    onClicked: {
                        prefs.showSuggestions = !prefs.showSuggestions
                        root.focused = true
                    }
                    contentItem: Row {
                        spacing: 7
                        Icon {
                            objectName: "suggestionChevron"
                            symbol: "chevron.down"
                            size: 11
                            font.weight: Font.DemiBold
                            color: Color.inkSubtle
                            rotation: prefs.showSuggestions ? 0 : -90
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            text: qsTr("Suggested questions")
                            font: BrandFont.sans(12, Font.Medium)
                            color: Color.inkSubtle
                        }
                    }
                }
                Repeater {
                    model: prefs.showSuggestions ? root.suggestions : []
                    T.AbstractButton {
                        id: suggestion
                        objectName: "suggestionRow"
                        required property var modelData
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        width: column.width - 12
                        hoverEnabled: true
                        focusPolicy: Qt.NoFocus
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 8
                        bottomPadding: 8
                        onClicked: {
                            root.draft = modelData.prompt
                            root.focused = true
                        }
                        background: Rectangle {
                            radius: 6
                            color: suggestion.hovered ? Qt.rgba(Color.sandDeep.r, Color.sandDeep.g, Color.sandDeep.b, 0.6) : "transparent"
                        }
                        contentItem: Row {
                            spacing: 10
                            Icon { width: 20; symbol: suggestion.modelData.icon; size: 14; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                width: suggestion.width - 50
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                                text: suggestion.modelData.prompt
                                font: BrandFont.sans(14)
                                color: Color.inkSoft
                            }
                        }
                    }
                }
                Item { width: 1; height: 4 }
            }
            Rectangle { visible: root.focused; width: parent.width; height: 1; color: Color.hairline }

            Item {
                width: parent.width
                height: Math.max(composer.height + 18, 42) + 12
                Icon {
                    id: sparkles
                    x: 14
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6 + 9
                    symbol: "sparkles"
                    size: 18
                    font.weight: Font.DemiBold
                    color: Color.accent
                }
                ChatComposerTextView {
                    id: composer
                    objectName: "chatBarComposer"
                    x: sparkles.x + sparkles.width + 10
                    y: 6 + 9
                    width: send.x - x - 10
                    height: implicitHeight
                    text: root.draft
                    placeholder: qsTr("Ask about this meeting...")
                    font: BrandFont.sans(15)
                    minLines: 1
                    maxLines: 4
                    focused: root.focused
                    onEdited: text => root.draft = text
                    onFocusReported: f => root.focused = f
                    onSubmitted: root.submit()
                }
                T.AbstractButton {
                    id: send
                    objectName: "chatBarSend"
                    x: parent.width - 14 - width
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 6 + 3
                    width: 30
                    height: 30
                    enabled: root.canSend
                    hoverEnabled: true
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: qsTr("Ask your coach")
                    onClicked: root.submit()
                    background: Rectangle {
                        radius: 15
                        color: Qt.rgba(Color.accent.r, Color.accent.g, Color.accent.b, root.canSend ? 1 : 0.35)
                    }
                    contentItem: Icon { symbol: "arrow.up"; size: 14; font.weight: Font.DemiBold; color: "white" }
                }
            }
        }
    }
}
