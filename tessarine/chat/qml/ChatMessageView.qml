import QtQuick
import Tessarine

// One message of the open conversation: the user's words as a bubble at the right, or the
// coach's answer as a column of its blocks at the left, with the whistle while it streams.
// Taps on references hand a main-window destination to `selectDestination`.
Item {
    id: root
    property string messageId
    property string role
    property bool isStreaming: false
    property var blocks: null
    property int blockCount: 0
    property string userText
    signal selectDestination(var selection)

    width: parent ? parent.width : 600
    implicitHeight: role === "user" ? bubble.implicitHeight : answer.implicitHeight

    UserMessageBubble {
        id: bubble
        objectName: "userBubble"
        visible: root.role === "user"
        text: root.userText
        maximumWidth: Math.max(0, Math.min(640, root.width - 72))
        width: implicitWidth
        x: root.width - width
    }

    Column {
        id: answer
        objectName: "answer"
        visible: root.role !== "user"
        width: Math.min(760, root.width)
        spacing: 8

        Repeater {
            model: root.role !== "user" ? root.blocks : null
            delegate: Loader {
                id: block
                objectName: "answerBlock"
                required property string blockId
                required property string kind
                required property string text
                required property string heading
                required property bool hasHeading
                required property string toolStatus
                required property string toolStatusLine
                required property var items
                required property var snapshot
                // No width of its own: each block takes what its look allows (cards and chips
                // are narrower than the answer).
                // A block that draws nothing takes no room and adds no spacing.
                visible: kind === "text" || kind === "thinking" ? text.length > 0 : sourceComponent !== null
                sourceComponent: kind === "text" ? textBlock
                               : kind === "thinking" ? thinkingBlock
                               : kind === "toolUse" ? toolBlock
                               : kind === "meetings" ? meetingsBlock
                               : kind === "resources" ? resourcesBlock
                               : kind === "roleplays" ? roleplaysBlock
                               : kind === "jobs" ? jobsBlock
                               : kind === "playbook" ? playbookBlock : null

                Component {
                    id: textBlock
                    ChatRichText {
                        objectName: "answerText"
                        width: answer.width
                        text: block.text
                        onSelected: selection => root.selectDestination(selection)
                    }
                }
                Component {
                    id: thinkingBlock
                    ChatThinkingBlockView { text: block.text }
                }
                Component {
                    id: toolBlock
                    ChatToolUseView {
                        objectName: "toolChip"
                        width: Math.min(520, answer.width)
                        status: block.toolStatus
                        statusLine: block.toolStatusLine
                    }
                }
                Component {
                    id: meetingsBlock
                    MeetingsBlockCard {
                        width: Math.min(460, answer.width)
                        heading: block.heading
                        hasHeading: block.hasHeading
                        meetings: block.items
                        onSelected: selection => root.selectDestination(selection)
                    }
                }
                Component {
                    id: resourcesBlock
                    ResourcesBlockCard {
                        width: Math.min(460, answer.width)
                        heading: block.heading
                        hasHeading: block.hasHeading
                        resources: block.items
                    }
                }
                Component {
                    id: roleplaysBlock
                    RoleplaysBlockCard {
                        width: Math.min(460, answer.width)
                        heading: block.heading
                        hasHeading: block.hasHeading
                        roleplays: block.items
                        onSelected: selection => root.selectDestination(selection)
                    }
                }
                Component {
                    id: jobsBlock
                    JobsBlockCard {
                        width: Math.min(460, answer.width)
                        heading: block.heading
                        hasHeading: block.hasHeading
                        jobs: block.items
                        onSelected: selection => root.selectDestination(selection)
                    }
                }
                Component {
                    id: playbookBlock
                    Column {
                        objectName: "playbookBlock"
                        width: answer.width
                        spacing: 8
                        Text {
                            objectName: "playbookHeading"
                            visible: block.heading.length > 0
                            width: parent.width
                            text: block.heading
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(17, Font.DemiBold)
                            color: Color.ink
                        }
                        PlaybookMapCard {
                            width: parent.width
                            snapshot: block.snapshot
                            cardStyle: "chat"
                        }
                    }
                }
            }
        }

        // While the answer streams: the larger whistle with "Thinking..." until the first block
        // arrives, then a small one below the blocks.
        Row {
            objectName: "thinkingIndicator"
            visible: root.isStreaming && root.blockCount === 0
            spacing: 8
            Loader {
                active: parent.visible
                sourceComponent: WhistleSpinner { objectName: "largeSpinner"; size: 18 }
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: "Thinking..."
                font: BrandFont.sans(13)
                color: Color.inkSubtle
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Loader {
            objectName: "streamingIndicator"
            active: root.isStreaming && root.blockCount > 0
            visible: active
            sourceComponent: WhistleSpinner { objectName: "smallSpinner"; size: 14 }
        }
    }
}
