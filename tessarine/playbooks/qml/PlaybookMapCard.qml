import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The map of the user's programme: the home page's full card ("home") or the compact card of a
// coach answer ("chat"). Drawn anew from its inputs; only the home look offers the open button,
// and only when `hasOpenAction` is set.
Item {
    id: root
    property var snapshot
    property string cardStyle: "home"
    property bool hasOpenAction: false
    signal opened()

    readonly property alias card: presenter

    implicitWidth: cardStyle === "chat" ? Math.min(460, look.implicitWidth) : look.implicitWidth
    implicitHeight: look.item ? look.item.implicitHeight : 0

    PlaybookMapCardModel {
        id: presenter
        snapshot: root.snapshot
        style: root.cardStyle
    }

    Loader {
        id: look
        width: root.cardStyle === "chat" ? Math.min(460, root.width) : root.width
        sourceComponent: root.cardStyle === "chat" ? chatLook : homeLook
    }

    // A capsule bar with its fill from the leading edge; no fill at 0, at least 3 points above.
    component ProgressBar: Item {
        id: bar
        property real ratio: 0
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Color.sandDeep
        }
        Rectangle {
            objectName: "progressFill"
            height: parent.height
            width: presenter.fillWidth(bar.width, bar.ratio)
            radius: height / 2
            color: bar.ratio >= 1 ? Color.success : Color.forest
        }
    }

    component BulletText: Row {
        id: bullet
        property string text
        property real size: 15
        property real iconSize: 13
        property color iconColor: Qt.rgba(Color.forest.r, Color.forest.g, Color.forest.b, 0.55)
        spacing: 10
        Icon {
            id: bulletIcon
            symbol: "circle"
            size: bullet.iconSize
            color: bullet.iconColor
            anchors.baseline: bulletText.baseline
        }
        Text {
            id: bulletText
            width: bullet.width - bulletIcon.width - bullet.spacing
            text: bullet.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: BrandFont.sans(bullet.size)
            color: Color.inkSoft
        }
    }

    component LabelValue: Row {
        id: pair
        property string label
        property string value
        spacing: 6
        Text {
            id: pairLabel
            text: pair.label
            textFormat: Text.PlainText
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
        Text {
            width: pair.width - pairLabel.implicitWidth - 6
            anchors.baseline: pairLabel.baseline
            text: pair.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: BrandFont.sans(14, Font.DemiBold)
            color: Color.inkSoft
        }
    }

    Component {
        id: homeLook
        Card {
            objectName: "homeLook"
            padding: 24
            implicitWidth: 560
            ColumnLayout {
                width: parent.width
                spacing: 0

                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    SectionTitle {
                        objectName: "cardTitle"
                        text: presenter.title
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "cardTiming"
                        visible: presenter.timing.length > 0
                        text: presenter.timing
                        textFormat: Text.PlainText
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                    }
                }

                // The phase track: a line behind one column per phase.
                Item {
                    id: track
                    objectName: "phaseTrack"
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    Layout.bottomMargin: 22
                    implicitHeight: columns.implicitHeight
                    Rectangle {
                        x: 6
                        y: 5.5
                        width: Math.max(0, track.width - 12)
                        height: 1.5
                        color: Color.sandDeep
                    }
                    Rectangle {
                        objectName: "trackSegment"
                        x: 6
                        y: 5.5
                        height: 1.5
                        width: presenter.trackSegmentWidth(track.width)
                        visible: width > 0
                        color: Qt.rgba(Color.forest.r, Color.forest.g, Color.forest.b, 0.7)
                    }
                    RowLayout {
                        id: columns
                        width: track.width
                        spacing: 12
                        Repeater {
                            model: presenter.phases
                            ColumnLayout {
                                id: phaseColumn
                                objectName: "phaseColumn"
                                required property var modelData
                                readonly property color tint: modelData.statusColor
                                readonly property bool current: modelData.isCurrent
                                spacing: 0
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Layout.alignment: Qt.AlignTop
                                Item {
                                    objectName: "phaseMarker"
                                    implicitWidth: 13
                                    implicitHeight: 13
                                    Layout.bottomMargin: 9
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: width / 2
                                        color: Color.paperRaised
                                    }
                                    Rectangle {
                                        visible: phaseColumn.current
                                        anchors.centerIn: parent
                                        width: 19
                                        height: 19
                                        radius: width / 2
                                        color: "transparent"
                                        border.width: 3
                                        border.color: Qt.rgba(phaseColumn.tint.r, phaseColumn.tint.g, phaseColumn.tint.b, 0.25)
                                    }
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: width / 2
                                        readonly property bool filled: phaseColumn.current
                                            || phaseColumn.modelData.status === "complete"
                                            || phaseColumn.modelData.status === "completed"
                                        color: filled ? phaseColumn.tint : "transparent"
                                        border.width: filled ? 0 : 1.5
                                        border.color: phaseColumn.tint
                                    }
                                    Rectangle {
                                        visible: !phaseColumn.current && (phaseColumn.modelData.status === "active"
                                                                           || phaseColumn.modelData.status === "in_progress")
                                        anchors.fill: parent
                                        anchors.margins: 4
                                        radius: width / 2
                                        color: phaseColumn.tint
                                    }
                                }
                                Text {
                                    objectName: "phaseLabel"
                                    Layout.fillWidth: true
                                    text: phaseColumn.modelData.label
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    font: BrandFont.sans(14, phaseColumn.current ? Font.DemiBold : Font.Medium)
                                    color: phaseColumn.current ? Color.ink
                                           : phaseColumn.modelData.engaged ? Color.inkSoft : Color.inkSubtle
                                }
                                Text {
                                    objectName: "phaseStatus"
                                    visible: text.length > 0
                                    Layout.topMargin: 2
                                    text: phaseColumn.modelData.statusText
                                    textFormat: Text.PlainText
                                    font: BrandFont.sans(12, Font.Medium)
                                    color: phaseColumn.current ? Color.forest
                                           : phaseColumn.modelData.status === "blocked" ? Color.warning : Color.inkSubtle
                                }
                                // Keeps every column's content at the top of the row.
                                Item { Layout.fillHeight: true }
                            }
                        }
                    }
                }

                RowDivider { Layout.fillWidth: true }

                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    Layout.bottomMargin: 22
                    PageEyebrow { label: "This week"; color: Color.inkSubtle }
                    Text {
                        objectName: "focusLine"
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: presenter.focusLine
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.ceil(fontMetrics.height) + 2
                        font: BrandFont.sans(17, Font.DemiBold)
                        color: Color.ink
                        FontMetrics { id: fontMetrics; font: BrandFont.sans(17, Font.DemiBold) }
                    }
                    ColumnLayout {
                        visible: presenter.commitments.length > 0
                        spacing: 10
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        Repeater {
                            model: presenter.commitments
                            BulletText {
                                objectName: "commitment"
                                required property string modelData
                                text: modelData
                                Layout.fillWidth: true
                            }
                        }
                    }
                    FilledPillButton {
                        objectName: "openCoachingButton"
                        visible: root.hasOpenAction
                        Layout.topMargin: 18
                        text: "Open coaching"
                        symbol: "arrow.right"
                        symbolAfterText: true
                        pillStyle: PillStyles.filledStandard
                        hoverEnabled: true
                        Controls.ToolTip.visible: hovered
                        Controls.ToolTip.text: "Open the playbook conversation"
                        onClicked: root.opened()
                    }
                }

                RowDivider { Layout.fillWidth: true }

                ColumnLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    LabelValue {
                        objectName: "milestoneRow"
                        visible: presenter.milestoneLabel.length > 0
                        label: presenter.milestoneLabel
                        value: presenter.milestoneValue
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        objectName: "metricBlocks"
                        visible: presenter.metricBlocks.length > 0
                        spacing: 24
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        HoverHandler { id: metricsHover }
                        Controls.ToolTip.visible: metricsHover.hovered
                        Controls.ToolTip.text: "Reported in weekly check-ins"
                        Repeater {
                            model: presenter.metricBlocks
                            ColumnLayout {
                                objectName: "metricBlock"
                                required property var modelData
                                spacing: 8
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                RowLayout {
                                    spacing: 12
                                    Layout.fillWidth: true
                                    Text {
                                        text: modelData.label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font: BrandFont.sans(14)
                                        color: Color.inkSoft
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                    }
                                    Text {
                                        objectName: "metricValue"
                                        text: modelData.value
                                        textFormat: Text.PlainText
                                        font: BrandFont.sans(14, Font.DemiBold)
                                        color: Color.inkSoft
                                        // A flexible space of at least 8 between label and
                                        // value, with the row's spacing on both sides of it.
                                        Layout.leftMargin: 8 + 12
                                    }
                                }
                                ProgressBar {
                                    visible: modelData.ratio >= 0
                                    ratio: Math.max(0, modelData.ratio)
                                    Layout.fillWidth: true
                                    implicitHeight: 5
                                }
                            }
                        }
                    }
                    LabelValue {
                        objectName: "targetsLine"
                        visible: presenter.metricBlocks.length === 0 && presenter.targetsLine.length > 0
                        label: "Targets this week:"
                        value: presenter.targetsLine
                        Layout.fillWidth: true
                        HoverHandler { id: targetsHover }
                        Controls.ToolTip.visible: targetsHover.hovered
                        Controls.ToolTip.text: "Reported in weekly check-ins"
                    }
                }
            }
        }
    }

    Component {
        id: chatLook
        Card {
            objectName: "chatLook"
            padding: 16
            implicitWidth: 460
            ColumnLayout {
                width: parent.width
                spacing: 14

                // Plain rows and columns with explicit widths: wrapped text measures its height
                // for the width it is given.
                Row {
                    id: chatHeader
                    spacing: 10
                    Layout.fillWidth: true
                    IconTile {
                        objectName: "kindTile"
                        symbol: presenter.kindSymbol
                        tileSize: 34
                        symbolSize: 15
                    }
                    Column {
                        width: chatHeader.width - 44
                        spacing: 2
                        Text {
                            objectName: "cardTitle"
                            width: parent.width
                            text: presenter.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font: BrandFont.sans(17, Font.DemiBold)
                            color: Color.ink
                        }
                        Text {
                            objectName: "kindLabel"
                            visible: presenter.kindLabel.length > 0
                            text: presenter.kindLabel
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                        Text {
                            objectName: "cardTiming"
                            visible: presenter.timing.length > 0
                            text: presenter.timing
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13)
                            color: Color.inkSubtle
                        }
                    }
                }

                Flickable {
                    objectName: "phaseChips"
                    Layout.fillWidth: true
                    implicitHeight: 24
                    contentWidth: chips.implicitWidth
                    contentHeight: 24
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Row {
                        id: chips
                        spacing: 7
                        Repeater {
                            model: presenter.phases
                            Rectangle {
                                objectName: "phaseChip"
                                required property var modelData
                                readonly property color tint: modelData.statusColor
                                readonly property bool active: modelData.status === "active"
                                height: 24
                                width: chipRow.implicitWidth + 20
                                radius: 12
                                color: Qt.rgba(tint.r, tint.g, tint.b, active ? 0.18 : 0.09)
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 5
                                    Icon {
                                        symbol: modelData.statusSymbol
                                        size: 11
                                        color: parent.parent.tint
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Text {
                                        text: modelData.label
                                        textFormat: Text.PlainText
                                        font: BrandFont.sans(12, parent.parent.active ? Font.DemiBold : Font.Medium)
                                        color: parent.parent.tint
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                            }
                        }
                    }
                }

                ColumnLayout {
                    spacing: 5
                    Layout.fillWidth: true
                    PageEyebrow { label: "Current focus"; color: Color.inkSubtle }
                    Text {
                        objectName: "primaryFocus"
                        Layout.fillWidth: true
                        text: presenter.primaryFocus
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        objectName: "parallelTrack"
                        visible: presenter.parallelLine.length > 0
                        Layout.fillWidth: true
                        text: presenter.parallelLine
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(13)
                        color: Color.inkMuted
                    }
                }

                ColumnLayout {
                    visible: presenter.metricRows.length > 0
                    spacing: 8
                    Layout.fillWidth: true
                    PageEyebrow { label: "Latest progress"; color: Color.inkSubtle }
                    Repeater {
                        model: presenter.metricRows
                        RowLayout {
                            objectName: "metricRow"
                            required property var modelData
                            spacing: 10
                            Layout.fillWidth: true
                            Text {
                                text: modelData.label
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font: BrandFont.sans(14)
                                color: Color.inkSoft
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                // The flexible space of at least 6 and the spacing after it.
                                Layout.rightMargin: 6 + 10
                            }
                            ProgressBar {
                                objectName: "metricBar"
                                visible: modelData.ratio >= 0
                                ratio: Math.max(0, modelData.ratio)
                                implicitWidth: 72
                                implicitHeight: 6
                            }
                            Text {
                                objectName: "metricValue"
                                text: modelData.value
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignRight
                                font: BrandFont.sans(14, Font.DemiBold)
                                color: modelData.reached ? Color.success : Color.inkSoft
                                Layout.minimumWidth: 42
                            }
                        }
                    }
                }

                ColumnLayout {
                    visible: presenter.commitments.length > 0
                    spacing: 6
                    Layout.fillWidth: true
                    PageEyebrow { label: "Now"; color: Color.inkSubtle }
                    Repeater {
                        model: presenter.commitments
                        BulletText {
                            objectName: "commitment"
                            required property string modelData
                            text: modelData
                            size: 14
                            // A label: its symbol in the text's own size and colour.
                            iconSize: 14
                            iconColor: Color.inkSoft
                            spacing: 6
                            Layout.fillWidth: true
                        }
                    }
                }

                ColumnLayout {
                    visible: presenter.nextMilestone.length > 0 || presenter.upNext.length > 0
                    spacing: 14
                    Layout.fillWidth: true
                    RowDivider { Layout.fillWidth: true }
                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Icon {
                            symbol: "arrow.right.circle.fill"
                            size: 14
                            color: Color.success
                            Layout.alignment: Qt.AlignTop
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Text {
                                objectName: "nextMilestone"
                                visible: presenter.nextMilestone.length > 0
                                Layout.fillWidth: true
                                text: presenter.nextMilestone
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(14, Font.Medium)
                                color: Color.inkSoft
                            }
                            Text {
                                objectName: "comingNext"
                                visible: presenter.upNext.length > 0
                                Layout.fillWidth: true
                                text: "Coming next: " + presenter.upNext
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(12)
                                color: Color.inkSubtle
                            }
                        }
                    }
                }
            }
        }
    }
}
