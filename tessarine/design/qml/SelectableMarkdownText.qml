import QtQuick
import Tessarine

// Markdown from outside drawn as MarkdownText draws it (the same safe rich text and the same
// links), in a read-only editor so that the reader can select the text and copy it.
TextEdit {
    id: root
    property string markdown
    property var theme: ({})

    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    font: BrandFont.sans(theme.bodySize !== undefined ? theme.bodySize : 15)
    color: Color.inkSoft
    selectionColor: Color.forestTint
    selectedTextColor: Color.ink
    text: Markdown.richText(markdown, theme)
    onLinkActivated: function (link) {
        if (Markdown.isSafeLink(link)) Qt.openUrlExternally(link)
    }

    HoverHandler {
        cursorShape: root.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
