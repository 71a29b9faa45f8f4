import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The card of the open chapter: its header, the numbered coaching and reflect points, the
// context of a chapter without coaching and the voice moments that fall in it. `card` is the
// page model's chapterCard(n); the card only reads it and reports close, play and hear.
Item {
    id: root
    required property var card
    property MeetingPagePlayback playback
    property bool compact: false
    // Whether the notes disclosure of the last coached point is open; a new card starts closed.
    property bool notesOpen: false
    signal closeRequested()
    signal hearMoment(int index)

    implicitHeight: shown ? shown.implicitHeight : 0
    // Whether every point of the card shown is made (those below the window come just after).
    readonly property bool complete: shown ? shown.complete : false
    readonly property color accent: card.accent

    // The cards of the chapters opened last stay made, hidden on a shelf, so going back to one of
    // them puts it back rather than making its diagrams again. A card is known by its key, which
    // changes with anything it shows; a card without one is never taken for another. They stay
    // in the window: a shape taken out of it and put back can be drawn from what it let go.
    readonly property int keptAtMost: 3
    property Item shown: null
    property var kept: []
    property bool made: false
    onCardChanged: {
        notesOpen = false
        if (made) show()
    }
    Component.onCompleted: {
        made = true
        show()
    }
    function show() {
        const key = card.key
        let next = null
        const rest = []
        for (const b of kept) {
            if (!next && key !== undefined && b.key === key) next = b
            else rest.push(b)
        }
        // Made at the card's width and compactness, so its texts are laid out once.
        if (!next) next = bodyComponent.createObject(stage, { card: card, key: key, width: root.width, compact: root.compact })
        // Only the card shown follows the width and the compact flag: a kept one takes them
        // when it is shown again, rather than laying itself out for every resize meanwhile.
        if (shown && shown !== next) {
            shown.width = shown.width
            shown.compact = shown.compact
            shown.parent = shelf
        }
        rest.unshift(next)
        while (rest.length > keptAtMost) rest.pop().destroy()
        kept = rest
        next.parent = stage
        next.width = Qt.binding(() => root.width)
        next.compact = Qt.binding(() => root.compact)
        shown = next
    }

    // The card shown comes first among the card's children, the shelf after it.
    Item {
        id: stage
        width: root.width
    }
    Item {
        id: shelf
        visible: false
    }

    Component {
        id: bodyComponent
        Item {
            id: body
            property var card
            property var key
            property bool compact: false
            readonly property color accent: card.accent
            implicitHeight: frame.height + 10

            // The card is many times taller than the window: the points that can be seen are made
            // with the card, in order, until one starts below the window's bottom; the others
            // follow one a frame once the first frame is out. Being made below everything seen,
            // they move nothing on screen.
            property int madePoints: 0
            readonly property bool complete: madePoints >= pointBlocks.count
            function makeSeen() {
                const window = body.Window.window
                if (!window) return
                // Summed rather than read from the column, which places its children only
                // before the frame. Heights not laid out yet read short and unplaced items above
                // read high, so this errs towards making a block early, never towards leaving a
                // seen one out.
                let top = content.mapToItem(null, 0, 0).y + cardHeader.implicitHeight + content.spacing
                while (madePoints < pointBlocks.count && top < window.height) {
                    madePoints++
                    top += pointBlocks.itemAt(madePoints - 1).implicitHeight + content.spacing
                }
            }
            // A card made before it is in a window decides once it is in one.
            Component.onCompleted: makeSeen()
            Connections {
                target: body.Window
                enabled: body.madePoints === 0
                function onWindowChanged() { body.makeSeen() }
            }
            Connections {
                target: !body.complete && body.visible ? body.Window.window : null
                function onFrameSwapped() {
                    // Queued: the frame is out before the next block is made, whichever thread drew it.
                    Qt.callLater(body.makeNext)
                }
            }
            function makeNext() {
                if (madePoints < pointBlocks.count) madePoints++
            }

            // A new width lays out every text of a block again, and most of the card lies below
            // the window: a made block wholly below it keeps the width and compactness it was laid
            // out at until it comes up to the window's bottom. Whatever brings it there moves an
            // item it lies in (a scroll moves the flickable's content, a block above growing moves
            // its holder) or makes the window taller; each of those is watched, and the block takes
            // the card's width at once, before the frame that could show it.
            property int heldBlocks: 0
            function followAll() {
                for (let i = 0; i < pointBlocks.count; ++i) {
                    const h = pointBlocks.itemAt(i)
                    if (h) h.follow()
                }
            }
            function recheck() {
                if (heldBlocks > 0) followAll()
            }
            onCompactChanged: followAll()
            // Hidden (on the shelf, or the card not shown) the blocks wait; shown, they catch up.
            onVisibleChanged: if (visible) followAll()
            property var watched: []
            function watchAncestors() {
                for (const a of watched) {
                    try { a.yChanged.disconnect(body.recheck) } catch (e) {}
                }
                const next = []
                for (let a = body.parent; a; a = a.parent) {
                    a.yChanged.connect(body.recheck)
                    next.push(a)
                }
                watched = next
                recheck()
            }
            onParentChanged: watchAncestors()
            Component.onDestruction: {
                for (const a of watched) {
                    try { a.yChanged.disconnect(body.recheck) } catch (e) {}
                }
            }
            Connections {
                target: body.heldBlocks > 0 ? body.Window.window : null
                function onHeightChanged() { body.recheck() }
            }

            // The card's soft drop shadow: 10 down, blurred over 15 points, black at 0.07. Its
            // middle lies under the opaque card and is not drawn.
            SoftShadow {
                objectName: "chapterCardShadow"
                y: 10
                width: frame.width
                height: frame.height
                radius: 16
                blur: 15
                color: MeetingPageStyle.cardShadow
                hollow: true
            }

            Rectangle {
                id: frame
                objectName: "chapterCard"
                width: body.width
                height: content.implicitHeight + 24 + 26
                radius: 16
                color: Color.paperRaised

                // The top band: 5 high, rounded only where the card is.
                Item {
                    width: parent.width
                    height: 5
                    clip: true
                    Rectangle { width: parent.width; height: 32; radius: 16; color: body.accent }
                }
                Rectangle {
                    objectName: "chapterCardBorder"
                    anchors.fill: parent
                    radius: 16
                    color: "transparent"
                    border.width: 2
                    border.color: body.accent
                }

                Column {
                    id: content
                    x: 28
                    y: 24
                    width: parent.width - 56
                    spacing: 28

                    // Header: title and meta line, the close button over its top-trailing corner.
                    Item {
                        id: cardHeader
                        width: parent.width
                        implicitHeight: header.implicitHeight + 14
                        Column {
                            id: header
                            width: parent.width - 44
                            spacing: 4
                            Text {
                                objectName: "chapterTitle"
                                width: parent.width
                                text: body.card.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: MeetingPageStyle.display(22)
                                color: Color.ink
                            }
                            Text {
                                objectName: "chapterMeta"
                                width: parent.width
                                text: body.card.meta
                                textFormat: Text.PlainText
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Color.hairline }
                        RoundCloseButton {
                            objectName: "closeChapter"
                            anchors.right: parent.right
                            y: -2
                            onClicked: root.closeRequested()
                        }
                    }

                    Repeater {
                        id: pointBlocks
                        model: body.card.points
                        delegate: Loader {
                            id: holder
                            required property var modelData
                            required property int index
                            objectName: "pointBlockHolder"
                            active: index < body.madePoints
                            visible: active
                            // The width and compactness its block is laid out at.
                            readonly property real wanted: parent ? parent.width : 0
                            property bool blockCompact: body.compact
                            property bool held: false
                            function below() {
                                const window = body.Window.window
                                return active && window
                                    && holder.mapToItem(null, 0, 0).y >= window.height
                            }
                            function follow() {
                                if (!body.visible) return
                                const hold = (width !== wanted || blockCompact !== body.compact) && below()
                                if (hold !== held) {
                                    held = hold
                                    body.heldBlocks += hold ? 1 : -1
                                }
                                if (hold) return
                                blockCompact = body.compact
                                width = wanted
                            }
                            // Made at the wanted width and compactness; from then on they are
                            // given, not bound, so a block waiting below keeps both.
                            width: wanted
                            Component.onCompleted: {
                                width = width
                                blockCompact = blockCompact
                            }
                            Component.onDestruction: if (held) body.heldBlocks--
                            onWantedChanged: follow()
                            onYChanged: if (held) follow()
                            onActiveChanged: follow()
                            sourceComponent: ChapterPointBlock {
                                width: holder.width
                                point: holder.modelData
                                first: holder.index === 0
                                notes: body.card.notes
                                notesSummary: body.card.notesSummary
                                notesOpen: root.notesOpen
                                compact: holder.blockCompact
                                onToggleNotes: root.notesOpen = !root.notesOpen
                                onPlayFrom: (t) => { if (root.playback) root.playback.playFrom(t) }
                            }
                        }
                    }

                    // Context of a chapter without coaching; like the voice rows below, made only for
                    // a card that shows it (most cards show neither, and their layouts are many items).
                    Loader {
                        active: body.card.context === true
                        visible: active
                        width: parent.width
                        sourceComponent: Item {
                            objectName: "chapterContext"
                            width: parent ? parent.width : 0
                            readonly property bool ruled: body.card.points.length > 0
                            implicitHeight: contextGutter.implicitHeight + (ruled ? 28 : 0)
                            Rectangle { visible: parent.ruled; width: parent.width; height: 1; color: Color.hairline }
                            PointGutter {
                                id: contextGutter
                                y: parent.ruled ? 28 : 0
                                width: parent.width
                                gutterColor: Color.hairlineStrong
                                lineOpacity: 0.8
                                badgeText: "\u00B7"
                                badgeFont: BrandFont.sans(18)
                                badgeColor: Color.inkMuted
                                ColumnLayout {
                                    width: parent.width
                                    spacing: 22
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 12
                                        VerdictPill { text: qsTr("Context"); fill: Color.sandDeep; foreground: Color.inkMuted }
                                        Text {
                                            objectName: "contextText"
                                            Layout.fillWidth: true
                                            text: body.card.contextText
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: BrandFont.sans(15)
                                            color: Color.inkMuted
                                        }
                                        ListenAtButton {
                                            Layout.leftMargin: 8
                                            time: body.card.start
                                            onClicked: if (root.playback) root.playback.playFrom(body.card.start)
                                        }
                                    }
                                    Text {
                                        objectName: "contextGist"
                                        visible: body.card.gist.length > 0
                                        Layout.fillWidth: true
                                        text: body.card.gist
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: BrandFont.sans(16)
                                        color: Color.inkMuted
                                        lineHeightMode: Text.FixedHeight
                                        lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.55)
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                        implicitHeight: notesColumn.implicitHeight + 24
                                        Rectangle { width: parent.width; height: 1; color: Color.hairline }
                                        ColumnLayout {
                                            id: notesColumn
                                            y: 24
                                            width: parent.width
                                            spacing: 10
                                            PageEyebrow { label: qsTr("In the notes"); color: Color.forest; size: 11 }
                                            BulletList {
                                                objectName: "contextNotes"
                                                visible: body.card.notes.length > 0
                                                Layout.fillWidth: true
                                                items: body.card.notes
                                                size: 16; lineHeight: 1.55; color: Color.inkSoft; gap: 6
                                            }
                                            Text {
                                                objectName: "noContextNotes"
                                                visible: body.card.notes.length === 0
                                                text: qsTr("Nothing in the notes maps to this chapter.")
                                                font: BrandFont.sans(13)
                                                color: Color.inkSubtle
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    // How the user sounded in this chapter.
                    Loader {
                        active: body.card.voice === true
                        visible: active
                        width: parent.width
                        sourceComponent: Item {
                            objectName: "chapterVoice"
                            width: parent ? parent.width : 0
                            implicitHeight: voiceColumn.implicitHeight + 18
                            Rectangle { width: parent.width; height: 1; color: Color.hairline }
                            ColumnLayout {
                                id: voiceColumn
                                y: 18
                                width: parent.width
                                spacing: 8
                                PageEyebrow { label: qsTr("How you sounded") }
                                Text {
                                    objectName: "voiceLine"
                                    visible: body.card.voiceLine.length > 0
                                    Layout.fillWidth: true
                                    text: body.card.voiceLine
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: BrandFont.sans(15)
                                    color: Color.inkSoft
                                    lineHeightMode: Text.FixedHeight
                                    lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Sans, 1.5)
                                }
                                Repeater {
                                    model: body.card.voiceRows
                                    delegate: T.AbstractButton {
                                        id: voiceRow
                                        required property var modelData
                                        objectName: "voiceMomentRow"
                                        Layout.fillWidth: true
                                        implicitHeight: rowContent.implicitHeight + 20
                                        Accessible.name: modelData.name
                                        onClicked: root.hearMoment(modelData.index)
                                        background: Rectangle {
                                            radius: 10
                                            color: Color.paperSunken
                                            border.width: 1
                                            border.color: Color.hairline
                                        }
                                        contentItem: Item {
                                            RowLayout {
                                                id: rowContent
                                                x: 14
                                                y: 10
                                                width: parent.width - 28
                                                spacing: 10
                                                Rectangle { width: 8; height: 8; radius: 4; color: voiceRow.modelData.color }
                                                Text {
                                                    text: voiceRow.modelData.name
                                                    textFormat: Text.PlainText
                                                    font: BrandFont.sans(13, Font.Bold)
                                                    color: voiceRow.modelData.color
                                                }
                                                Text {
                                                    Layout.fillWidth: true
                                                    text: voiceRow.modelData.text
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    maximumLineCount: 1
                                                    font: BrandFont.sans(13)
                                                    color: Color.inkSoft
                                                }
                                                Text {
                                                    text: voiceRow.modelData.time
                                                    textFormat: Text.PlainText
                                                    font: BrandFont.sans(13)
                                                    color: Color.inkSubtle
                                                }
                                                Text {
                                                    text: qsTr("Hear it \u203A")
                                                    font: BrandFont.sans(13, Font.Bold)
                                                    color: Color.forest
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
