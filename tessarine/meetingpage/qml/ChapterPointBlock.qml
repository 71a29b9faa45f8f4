import QtQuick
import Tessarine

// One point of a chapter card: a coaching point (verdict, label, headline, quote, what happened
// and what to do next) or a reflect point (a question worth thinking about). `point` is one entry
// of the card's points; every block after the first sits under a rule.
Item {
    id: root
    required property var point
    property bool first: true
    property var notes: []
    property string notesSummary
    property bool notesOpen: false
    property bool compact: false
    signal toggleNotes()
    signal playFrom(real t)

    implicitHeight: gutter.implicitHeight + (first ? 0 : 28)
    onPointChanged: diagram.load()

    Rectangle { visible: !root.first; width: parent.width; height: 1; color: Color.hairline }

    PointGutter {
        id: gutter
        y: root.first ? 0 : 28
        width: parent.width
        gutterColor: root.point.gutter
        lineOpacity: root.point.lineOpacity
        // A coaching point's number, or a reflect point's symbol (the icon font has no bare
        // question mark; the glyph itself means the same).
        readonly property bool glyphBadge: root.point.reflect && root.point.reflectSymbol !== "questionmark"
        badgeText: !root.point.reflect ? root.point.n : glyphBadge ? Icons.glyph(root.point.reflectSymbol) : "?"
        badgeFont: glyphBadge ? Qt.font({ family: Icons.fontFamily, pixelSize: 13, bold: true })
                              : BrandFont.sans(root.point.reflect ? 13 : 14, Font.Bold)
        badgeColor: root.point.reflect ? Color.inkMuted : "white"

        Column {
            width: parent.width
            spacing: 22

            // The pill, the tag, the meta line up to the listen button at the trailing edge, all
            // on the row's middle: placed by hand, so a new width moves the button and elides the
            // line without laying the row out again. A row too narrow to leave the meta line room
            // beside the button puts the button on a line of its own under the pill.
            Item {
                id: meta
                objectName: "pointMeta"
                width: parent.width
                readonly property real lineHeight: Math.max(pill.implicitHeight, tag.visible ? tag.implicitHeight : 0,
                                                            metaText.implicitHeight)
                readonly property bool stacked: metaText.x + 80 + 20 + listen.width > width
                readonly property real rowHeight: stacked ? lineHeight : height
                implicitHeight: stacked ? lineHeight + 8 + listen.implicitHeight
                                        : Math.max(lineHeight, listen.implicitHeight)
                VerdictPill {
                    id: pill
                    objectName: "pointPill"
                    width: Math.ceil(implicitWidth)
                    y: Math.round((meta.rowHeight - height) / 2)
                    text: root.point.pill
                    fill: root.point.pillFill
                    foreground: root.point.pillForeground
                }
                Rectangle {
                    id: tag
                    objectName: "pointTag"
                    visible: root.point.tag.length > 0
                    x: pill.width + 12
                    y: Math.round((meta.rowHeight - height) / 2)
                    width: Math.ceil(tagLabel.implicitWidth + 20)
                    height: 24
                    implicitHeight: 24
                    radius: 12
                    color: Color.forestTint
                    Text {
                        id: tagLabel
                        anchors.centerIn: parent
                        text: root.point.tag
                        textFormat: Text.PlainText
                        font: FrameworkDiagrams.sans12Bold
                        color: Color.forest
                    }
                }
                Text {
                    id: metaText
                    objectName: "pointMetaText"
                    readonly property bool tagged: root.point.tag.length > 0
                    x: tagged ? tag.x + tag.width + 12 : pill.width + 12
                    y: Math.round((meta.rowHeight - height) / 2)
                    width: Math.max(0, (meta.stacked ? meta.width : listen.x - 8 - 12) - x)
                    text: tagged ? root.point.tagText : root.point.metaText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: BrandFont.sans(tagged ? 14 : 15)
                    color: Color.inkMuted
                }
                ListenAtButton {
                    id: listen
                    objectName: "pointListen"
                    x: meta.stacked ? 0 : meta.width - width
                    y: meta.stacked ? meta.lineHeight + 8 : Math.round((meta.height - height) / 2)
                    width: Math.ceil(implicitWidth)
                    time: root.point.at
                    onClicked: root.playFrom(root.point.at)
                }
            }

            Text {
                objectName: "pointHeadline"
                width: parent.width
                text: root.point.headline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: MeetingPageStyle.display(28)
                color: Color.ink
                lineHeightMode: Text.FixedHeight
                lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Display, 1.2)
            }
            Text {
                objectName: "pointQuote"
                visible: root.point.hasQuote
                width: parent.width
                text: root.point.quote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: MeetingPageStyle.displayItalic(19)
                color: Color.inkMuted
                lineHeightMode: Text.FixedHeight
                lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Display, 1.45)
            }

            // The one diagram the point draws, made from its view's file: a block holds no
            // component of every kind. It plays from the time its element is tapped at; every
            // view but the circles follows the page's compact flag.
            Loader {
                id: diagram
                objectName: "pointDiagram"
                visible: status === Loader.Ready
                width: parent.width
                // The point it was made for: a block's point set by a binding announces itself
                // before the block is complete, and the view is made once for it, not twice.
                property var madeFor
                function load() {
                    if (madeFor === root.point) return
                    madeFor = root.point
                    const view = ({
                        star: ["StarBarView.qml", "starBar", "bar"], "case": ["CaseFlowView.qml", "caseFlow", "flow"],
                        ppf: ["PPFCirclesView.qml", "ppfCircles", "circles"], ledger: ["LedgerView.qml", "ledger", "ledger"],
                        issue_tree: ["IssueTreeView.qml", "issueTree", "tree"],
                        hypothesis: ["HypothesisTrackView.qml", "hypothesisTrack", "track"]
                    })[root.point.diagram]
                    if (!view) {
                        source = ""
                        return
                    }
                    const values = { objectName: view[1] }
                    values[view[2]] = root.point.diagramValues
                    if (view[1] !== "ppfCircles") values.compact = root.compact
                    setSource(Qt.resolvedUrl(view[0]), values)
                }
                Component.onCompleted: load()
                onLoaded: {
                    if (item.objectName !== "ppfCircles") item.compact = Qt.binding(() => root.compact)
                    item.seek.connect((t) => root.playFrom(t))
                }
            }

            // What happened (and the chapter's notes on its last coached point) beside what to try.
            Item {
                objectName: "pointColumns"
                visible: root.point.hasColumns
                width: parent.width
                implicitHeight: columns.implicitHeight + 24
                Rectangle { width: parent.width; height: 1; color: Color.hairline }
                ProportionalColumns {
                    id: columns
                    y: 24
                    width: parent.width
                    fractions: root.point.fractions
                    spacing: 32
                    stacked: root.compact
                    stackSpacing: 20

                    Column {
                        objectName: "pointFirstColumn"
                        visible: root.point.firstColumn
                        spacing: 10
                        PageEyebrow {
                            visible: root.point.body.length > 0
                            label: root.point.bodyEyebrow
                            color: root.point.reflect ? Color.inkSubtle : Color.forest
                            size: 11
                        }
                        Text {
                            objectName: "pointBody"
                            visible: root.point.body.length > 0
                            width: parent.width
                            text: root.point.body
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(17)
                            color: Color.inkSoft
                            lineHeightMode: Text.FixedHeight
                            lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.6)
                        }
                        // Only the last coached point holds the notes; the others make none.
                        Loader {
                            active: root.point.hasNotes
                            visible: active
                            width: parent.width
                            sourceComponent: DisclosureLine {
                                objectName: "notesDisclosure"
                                // Its width comes from the column; the notes wrap to it.
                                implicitWidth: 200
                                summary: root.notesSummary
                                isOpen: root.notesOpen
                                onToggled: root.toggleNotes()
                                BulletList {
                                    width: parent.width
                                    items: root.notes
                                    size: 14; lineHeight: 1.45; color: Color.inkSoft; gap: 4
                                }
                            }
                        }
                    }
                    TryBox {
                        objectName: "pointTry"
                        visible: root.point.tryText.length > 0
                        eyebrow: root.point.tryEyebrow
                        text: root.point.tryText
                        textSize: root.point.reflect ? 16 : 18
                        fill: root.point.reflect ? Color.paperSunken : Color.forestTint
                        eyebrowColor: root.point.reflect ? Color.inkSubtle : Color.forest
                        borderColor: root.point.reflect ? Color.hairline : "transparent"
                    }
                }
            }
        }
    }
}
