import QtQuick
import Tessarine

// Coach-written Markdown with the chat's typography. Each top-level block is its own element,
// and only the elements whose text changed are rebuilt while an answer streams in, so the
// selection in the others stays. Every element's text can be selected; code blocks scroll
// sideways; links of the application's own scheme navigate through `selected`.
Item {
    id: root
    property string text
    signal selected(var selection)

    implicitWidth: 200
    implicitHeight: column.implicitHeight

    function activate(link) {
        const selection = ChatLinks.activate(link)
        if (selection !== undefined && selection !== null)
            root.selected(selection)
    }

    ChatRichTextModel {
        id: blocks
        text: root.text
    }

    component Prose: TextEdit {
        id: prose
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        font: BrandFont.sans(15)
        color: Color.inkSoft
        selectionColor: Color.forestTint
        selectedTextColor: Color.ink
        onLinkActivated: link => root.activate(link)
        HoverHandler {
            cursorShape: prose.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    Column {
        id: column
        width: root.width

        Repeater {
            model: blocks
            delegate: Item {
                id: element
                objectName: "markdownBlock"
                required property string kind
                required property int level
                required property string html
                required property string code
                required property int index
                // Space above and below by kind (the first element has none above).
                readonly property real above: index === 0 ? 0
                    : kind === "heading" ? (level === 3 ? 6 : level <= 2 ? 8 : 0)
                    : kind === "quote" || kind === "code" ? 2 : 0
                readonly property real below: kind === "heading" ? (level === 1 ? 8 : level === 2 ? 6 : level === 3 ? 4 : 8)
                    : kind === "quote" || kind === "code" ? 6 : 8
                width: column.width
                implicitHeight: above + content.implicitHeight + below

                Loader {
                    id: content
                    y: element.above
                    width: element.width
                    sourceComponent: element.kind === "code" ? codeBlock
                                   : element.kind === "rule" ? rule
                                   : element.kind === "quote" ? quote : prose
                }

                Component {
                    id: prose
                    Prose {
                        objectName: "markdownText"
                        width: element.width
                        // Body text gets 3 points of extra line spacing; headings keep theirs.
                        text: element.kind === "heading" ? element.html
                                                          : "<div style=\"line-height:118%\">" + element.html + "</div>"
                        font: element.kind !== "heading" ? BrandFont.sans(15)
                            : element.level === 1 ? BrandFont.serif(22)
                            : element.level === 2 ? BrandFont.sans(17, Font.DemiBold)
                            : element.level === 3 ? BrandFont.sans(15, Font.DemiBold)
                            : BrandFont.sans(15, Font.Bold)
                        color: element.kind === "heading" && element.level <= 3 ? Color.ink : Color.inkSoft
                    }
                }
                Component {
                    id: quote
                    Item {
                        objectName: "markdownQuote"
                        implicitHeight: quoteText.implicitHeight
                        Rectangle {
                            width: 2
                            height: parent.height
                            color: Color.hairlineStrong
                        }
                        Prose {
                            id: quoteText
                            x: 12
                            width: element.width - 12
                            text: "<div style=\"line-height:118%\">" + element.html + "</div>"
                            color: Color.inkMuted
                        }
                    }
                }
                Component {
                    id: codeBlock
                    Rectangle {
                        objectName: "markdownCode"
                        implicitHeight: codeText.implicitHeight + 24
                        radius: 10
                        color: Color.paperSunken
                        border.color: Color.hairline
                        border.width: 1
                        clip: true
                        Flickable {
                            id: scroller
                            objectName: "markdownCodeScroller"
                            anchors.fill: parent
                            anchors.margins: 1
                            contentWidth: codeText.implicitWidth + 22
                            contentHeight: height
                            flickableDirection: Flickable.HorizontalFlick
                            boundsBehavior: Flickable.StopAtBounds
                            clip: true
                            TextEdit {
                                id: codeText
                                x: 11
                                y: 11
                                readOnly: true
                                selectByMouse: true
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.NoWrap
                                text: element.code
                                font.family: "monospace"
                                font.pixelSize: 13
                                color: Color.inkSoft
                                selectionColor: Color.forestTint
                                selectedTextColor: Color.ink
                            }
                        }
                    }
                }
                Component {
                    id: rule
                    Rectangle {
                        objectName: "markdownRule"
                        implicitHeight: 1
                        color: Color.hairline
                    }
                }
            }
        }
    }
}
