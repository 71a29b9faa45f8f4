import QtQuick
import Tessarine

// Coach-written Markdown with the chat's typography. Each top-level block is its own element,
// and only the elements whose text changed are rebuilt while an answer streams in, so the
// selection in the others stays. Every element's text can be selected; code blocks scroll
// sideways; links of the application's own scheme navigate through `selected`, web and mail
// links open in the browser, and every other link does nothing.
Item {
    id: root
    property string text
    // A text that never streams (a finished summary) is drawn as one text item: one layout for
    // the whole document costs far less than an editor per block. Code blocks then wrap with the
    // prose instead of scrolling sideways.
    property bool wholeDocument: false
    signal selected(var selection)

    implicitWidth: 200
    implicitHeight: column.implicitHeight

    function activate(link) {
        const selection = ChatLinks.activate(link)
        if (selection !== undefined && selection !== null)
            root.selected(selection)
    }

    // The chat's typography; pages that show other Markdown (a meeting summary) give their own.
    property var theme: ({
        bodyFamily: "Source Sans 3", bodySize: 15, bodyColor: Color.inkSoft,
        strongWeight: 600, strongColor: Color.ink,
        h1Family: "Playfair Display", h1Size: 22, h1Weight: 400, h1Color: Color.ink, h1Top: 8, h1Bottom: 8,
        h2Size: 17, h2Weight: 600, h2Color: Color.ink, h2Top: 8, h2Bottom: 6,
        h3Size: 15, h3Weight: 600, h3Color: Color.ink, h3Top: 6, h3Bottom: 4,
        paragraphBottom: 8,
        quoteColor: Color.inkMuted, quoteBarColor: Color.hairlineStrong, quoteBarWidth: 2,
        quoteIndent: 12, quoteItalic: false, quoteTop: 2, quoteBottom: 6,
        linkColor: Color.forest, linkUnderline: true, appLinks: true,
        codeFamily: "monospace", codeSize: 13, codeColor: Color.ink, codeBackground: Color.sand
    })
    // Body text gets 3 points of extra line spacing, in every paragraph, heading and list item
    // alike, unless the page's theme says otherwise. It goes through the theme, not a block
    // around the text: rich text gives a block's line height to its first paragraph only.
    readonly property var drawnTheme: Object.assign({ lineSpacing: 3 }, theme)

    MarkdownBlocksModel {
        id: blocks
        markdown: root.wholeDocument ? "" : root.text
        theme: root.drawnTheme
    }

    // Selectable rich text with the chat's link routing.
    component Prose: TextEdit {
        id: proseText
        property string richText
        objectName: "markdownText"
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        text: richText
        font: BrandFont.sans(15)
        color: Color.inkSoft
        selectionColor: Color.forestTint
        selectedTextColor: Color.ink
        onLinkActivated: link => root.activate(link)
        HoverHandler {
            cursorShape: proseText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
        }
    }

    Column {
        id: column
        width: root.width

        // The text item takes its width itself, so it is laid out once, at that width: a loader
        // given the width would ask the item for its natural width, one more layout of the
        // whole document without line breaks.
        Loader {
            active: root.wholeDocument
            visible: active
            sourceComponent: Prose {
                width: column.width
                richText: Markdown.richText(root.text, root.drawnTheme)
            }
        }

        Repeater {
            model: blocks
            delegate: Loader {
                id: element
                objectName: "markdownBlock"
                required property string kind
                required property string richText
                required property string code
                required property int index
                width: column.width
                sourceComponent: kind === "code" ? codeBlock : kind === "rule" ? rule : prose

                Component {
                    id: prose
                    Prose {
                        width: element.width
                        richText: element.richText
                    }
                }
                Component {
                    id: codeBlock
                    Item {
                        implicitHeight: frame.implicitHeight + 8
                        Rectangle {
                            id: frame
                            objectName: "markdownCode"
                            y: 2
                            width: parent.width
                            implicitHeight: codeText.implicitHeight + 24
                            radius: 10
                            color: Color.paperSunken
                            border.color: Color.hairline
                            border.width: 1
                            clip: true
                            Flickable {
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
                }
                Component {
                    id: rule
                    Item {
                        implicitHeight: 17
                        Rectangle {
                            objectName: "markdownRule"
                            y: 8
                            width: parent.width
                            height: 1
                            color: Color.hairline
                        }
                    }
                }
            }
        }
    }
}
