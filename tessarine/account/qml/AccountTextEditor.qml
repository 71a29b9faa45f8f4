import QtQuick
import QtQuick.Templates as T
import Tessarine

// A multi-line editor on a rounded, bordered fill; the text wraps and the box grows with it.
T.TextArea {
    id: root
    property real minimumHeight: 56
    property color fill: Color.paperSunken
    property real inset: 10
    // Extra points between lines; none unless asked for.
    property real lineSpacing: 0

    font: BrandFont.sans(14)
    color: Color.inkSoft
    selectionColor: Color.forestTint
    selectedTextColor: Color.ink
    wrapMode: TextEdit.Wrap
    padding: inset
    implicitWidth: 200
    implicitHeight: Math.max(minimumHeight, contentHeight + topPadding + bottomPadding)

    TextLineSpacing {
        document: root.lineSpacing > 0 ? root.textDocument : null
        spacing: root.lineSpacing
    }

    background: Rectangle {
        radius: 10
        color: root.fill
        border.color: Color.hairline
        border.width: 1
    }
}
