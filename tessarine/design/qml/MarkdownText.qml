import QtQuick
import Tessarine

// Markdown from outside drawn safely (see Markdown.richText): no raw HTML, no remote images, and
// only web and mail links open. `theme` overrides the palette's look key by key, for example
// { h1Size: 22, bodySize: 15 }.
Text {
    id: root
    property string markdown
    property var theme: ({})

    textFormat: Text.RichText
    wrapMode: Text.Wrap
    font: BrandFont.sans(theme.bodySize !== undefined ? theme.bodySize : 15)
    color: Color.inkSoft
    text: Markdown.richText(markdown, theme)
    onLinkActivated: function (link) {
        if (Markdown.isSafeLink(link)) Qt.openUrlExternally(link)
    }

    HoverHandler {
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
