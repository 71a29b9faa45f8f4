import QtQuick
import QtQuick.Layouts
import Tessarine

// The meeting's summary, closed at first: the Markdown drawn by the safe renderer (raw HTML stays
// text, no image is fetched), copied as its Markdown source.
Item {
    id: root
    property string summary
    property string subtitle
    property bool isOpen: false
    property bool copied: false
    // Another meeting in the same view: closed, and nothing copied yet.
    function startOver() {
        isOpen = false
        copied = false
        body.settle()
    }
    implicitHeight: column.implicitHeight + 26

    readonly property var theme: ({
        bodyFamily: "Source Sans 3", bodySize: 15, bodyColor: Color.ink,
        strongWeight: 600, strongColor: Color.ink,
        h1Family: "Source Sans 3", h1Size: 17, h1Weight: 700, h1Color: Color.inkMuted, h1Top: 0, h1Bottom: 0,
        h2Size: 17, h2Weight: 700, h2Color: Color.inkMuted, h2Top: 0, h2Bottom: 0,
        h3Size: 16, h3Weight: 700, h3Color: Color.inkMuted, h3Top: 0, h3Bottom: 0,
        paragraphBottom: 8,
        quoteColor: Color.inkMuted, quoteBarColor: Color.hairlineStrong, quoteBarWidth: 2,
        quoteIndent: 12, quoteItalic: false,
        linkColor: Color.forest, linkUnderline: true, appLinks: false,
        codeFamily: "monospace", codeSize: 13, codeColor: Color.ink, codeBackground: Color.sand
    })

    Rectangle { width: parent.width; height: 1; color: Color.hairline }
    ColumnLayout {
        id: column
        y: 26
        width: parent.width
        spacing: 0
        CollapsibleCardHead {
            objectName: "summaryHead"
            Layout.fillWidth: true
            icon: "doc.text"
            title: qsTr("Summary")
            subtitle: root.subtitle
            isOpen: root.isOpen
            copyLabel: root.copied ? qsTr("Copied") : qsTr("Copy")
            onCopy: { MeetingPageStyle.copyToPasteboard(root.summary); root.copied = true }
            onToggle: root.isOpen = !root.isOpen
        }
        // The card's 14 under the header and the body's own 18 above the text fold with it.
        CollapsibleCardBody {
            id: body
            objectName: "summaryBody"
            isOpen: root.isOpen
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 8
            topPadding: 14 + 18
            bottomPadding: 4
            sourceComponent: ChatRichText {
                objectName: "summaryRendered"
                // The body's width inside its margins, known as it is made: the document is
                // laid out at this width once, not first at none.
                width: body.width
                wholeDocument: true
                theme: root.theme
                text: root.summary
            }
        }
    }
}
