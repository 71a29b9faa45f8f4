import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The filler-word block: the document's two figures, its note and, with a loaded recording,
// every occurrence with its own play button and a "Play all" run through them. `analysis` is
// InsightCards::fillerWords. A run ends when the card goes (block collapsed, page hidden,
// card destroyed), and that end pauses the player whatever was playing.
Column {
    id: root
    required property var analysis
    required property var audioPlayer
    readonly property alias run: playAll
    readonly property bool canPlay: !!audioPlayer && audioPlayer.duration > 0
    property bool shown: false

    spacing: 8
    onVisibleChanged: {
        if (visible) shown = true
        else if (shown) playAll.stop()
    }
    Component.onCompleted: shown = visible
    Component.onDestruction: if (shown) playAll.stop()

    PlayAllRun {
        id: playAll
        player: root.audioPlayer
        times: root.analysis.times
    }

    Row {
        spacing: 28
        Repeater {
            model: [{value: root.analysis.total, label: qsTr("Total"), name: "fillerTotal"},
                    {value: root.analysis.perMinute, label: qsTr("Per Min"), name: "fillerPerMinute"}]
            Column {
                required property var modelData
                spacing: 2
                TabularText {
                    objectName: modelData.name
                    text: String(modelData.value)
                    font: BrandFont.serif(24)
                    color: Color.ink
                }
                PageEyebrow { label: modelData.label }
            }
        }
    }
    Text {
        objectName: "fillerNote"
        width: root.width
        text: root.analysis.note
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        lineHeight: 19 / 17
        font: BrandFont.sans(14)
        color: Color.inkMuted
    }
    Column {
        objectName: "fillerPlayback"
        visible: root.canPlay && root.analysis.instances.length > 0
        width: root.width
        spacing: 0
        Item { width: 1; height: 4 }
        RowDivider {}
        Item { width: 1; height: 12 }
        Row {
            spacing: 8
            OutlinePillButton {
                objectName: "playAllButton"
                pillStyle: PillStyles.outlineCompact
                symbol: playAll.isPlayingAll ? "pause.fill" : "play.fill"
                symbolSize: 9
                labelSpacing: 5
                text: playAll.isPlayingAll ? qsTr("Pause") : qsTr("Play all")
                onClicked: playAll.isPlayingAll ? playAll.stop() : playAll.start()
            }
            Text {
                objectName: "playAllCounter"
                visible: playAll.isPlayingAll && playAll.currentPlayingIndex >= 0
                anchors.verticalCenter: parent.verticalCenter
                text: (playAll.currentPlayingIndex + 1) + " / " + playAll.count
                textFormat: Text.PlainText
                font: BrandFont.sans(12)
                color: Color.inkMuted
            }
        }
        Item { width: 1; height: 8 }
        // A long list gets rows only for the stretch of it in view, and a screen either side:
        // every row is one fixed pitch, so the list's height is known without its rows, and
        // a ListView over just that stretch makes and recycles them as the page scrolls.
        Item {
            id: listArea
            objectName: "fillerList"
            readonly property int rowHeight: 26
            // Rows stand 8 apart, as the card's other parts do.
            readonly property int rowSpacing: 8
            readonly property int rowPitch: rowHeight + rowSpacing
            readonly property int rows: root.canPlay ? root.analysis.instances.length : 0
            property real sliceTop: 0
            property real sliceBottom: 0
            property var watched: []
            property var later: null
            // How far beyond the view rows are made, in screens: none for the first frame, so
            // that it comes at once, then one either side, so that scrolling finds them made.
            property real margin: 0
            width: root.width
            height: rows > 0 ? rows * rowPitch - rowSpacing : 0

            function reslice() {
                if (!root.visible || rows === 0) {
                    sliceTop = 0
                    sliceBottom = 0
                    return
                }
                let top = 0
                let bottom = height
                let screen = 0
                for (let p = listArea.parent; p; p = p.parent) {
                    if (!(p instanceof Flickable)) continue
                    const at = listArea.mapToItem(p, 0, 0)
                    top = Math.max(top, -at.y)
                    bottom = Math.min(bottom, p.height - at.y)
                    screen = Math.max(screen, p.height)
                }
                if (listArea.Window.window) {
                    const at = listArea.mapToItem(null, 0, 0)
                    const windowHeight = listArea.Window.height
                    top = Math.max(top, -at.y)
                    bottom = Math.min(bottom, windowHeight - at.y)
                    screen = Math.max(screen, windowHeight)
                }
                // Out of view, the slice shrinks to nothing where it would be.
                if (bottom < top) bottom = top
                top = Math.max(0, top - screen * margin)
                bottom = Math.min(height, bottom + screen * margin)
                sliceTop = Math.floor(top / rowPitch) * rowPitch
                sliceBottom = Math.min(height, Math.ceil(bottom / rowPitch) * rowPitch)
            }
            function watch() {
                unwatch()
                const list = []
                for (let p = listArea.parent; p; p = p.parent) {
                    p.yChanged.connect(later)
                    list.push([p, "yChanged"])
                    if (p instanceof Flickable) {
                        for (const s of ["contentYChanged", "heightChanged"]) {
                            p[s].connect(later)
                            list.push([p, s])
                        }
                    }
                }
                watched = list
            }
            function unwatch() {
                for (const [item, s] of watched) item[s].disconnect(later)
                watched = []
            }
            Component.onCompleted: {
                later = () => Qt.callLater(listArea.reslice)
                watch()
                reslice()
            }
            Component.onDestruction: unwatch()
            onSliceTopChanged: occurrences.follow()
            onRowsChanged: later ? later() : reslice()
            onHeightChanged: if (later) later()
            Connections {
                target: root
                function onVisibleChanged() { if (listArea.later) listArea.later() }
            }
            Connections {
                target: listArea.margin === 0 && listArea.sliceBottom > 0 ? listArea.Window.window : null
                function onFrameSwapped() {
                    listArea.margin = 1
                    listArea.later()
                }
            }

            ListView {
                id: occurrences
                y: listArea.sliceTop
                width: listArea.width
                height: listArea.sliceBottom - listArea.sliceTop
                // The view scrolls with the slice and only with it: a new model or a layout of
                // its own that moves it is put back at once.
                function follow() {
                    const wanted = originY + listArea.sliceTop
                    if (contentY !== wanted) contentY = wanted
                }
                onContentYChanged: follow()
                onOriginYChanged: follow()
                onModelChanged: follow()
                interactive: false
                spacing: listArea.rowSpacing
                currentIndex: -1
                highlightFollowsCurrentItem: false
                boundsBehavior: Flickable.StopAtBounds
                cacheBuffer: 0
                reuseItems: true
                model: listArea.rows > 0 ? root.analysis.instances : []
                delegate: Rectangle {
                    id: line
                    objectName: "fillerRow"
                    required property var modelData
                    required property int index
                    readonly property bool current: playAll.isPlayingAll && playAll.currentPlayingIndex === index
                    readonly property bool highlighted: current || button.playingThis
                    width: listArea.width
                    height: listArea.rowHeight
                    radius: 6
                    color: highlighted ? Color.forestTint : "transparent"
                    Row {
                        id: lineContent
                        x: 6
                        y: 3
                        width: line.width - 12
                        height: line.height - 6
                        spacing: 8
                        MomentPlayButton {
                            id: button
                            objectName: "fillerPlay"
                            anchors.verticalCenter: parent.verticalCenter
                            audioPlayer: root.audioPlayer
                            time: line.modelData.timestamp
                            iconSize: 15
                            playSymbol: "play.circle"
                            pauseSymbol: "pause.circle"
                            idleColor: Color.inkSubtle
                            suppressed: playAll.isPlayingAll
                            symbolOverride: line.current ? "speaker.wave.2.fill" : ""
                            sharesToolTip: true
                            onHoveredChanged: {
                                if (hovered) sharedTip.over = button
                                else if (sharedTip.over === button) sharedTip.over = null
                            }
                        }
                        Text {
                            objectName: "fillerTime"
                            width: 36
                            anchors.verticalCenter: parent.verticalCenter
                            horizontalAlignment: Text.AlignRight
                            text: line.modelData.timeLabel
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12)
                            color: Color.inkSubtle
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            height: 20
                            width: word.implicitWidth + 16
                            radius: 10
                            color: Color.amberTint
                            Text {
                                id: word
                                objectName: "fillerWord"
                                anchors.centerIn: parent
                                text: line.modelData.word
                                textFormat: Text.PlainText
                                font: BrandFont.sans(12, Font.DemiBold)
                                color: Color.amber
                            }
                        }
                        Text {
                            objectName: "fillerContext"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.max(0, lineContent.width - x)
                            text: line.modelData.context
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font: BrandFont.sans(13)
                            color: Color.inkMuted
                        }
                    }
                }
            }
            // One tooltip for every row, over the button under the pointer.
            Controls.ToolTip {
                id: sharedTip
                objectName: "fillerToolTip"
                property Item over: null
                parent: over ?? listArea
                visible: !!over
                text: !!over && over.playingThis ? qsTr("Pause") : qsTr("Play this moment")
            }
        }
    }
}
