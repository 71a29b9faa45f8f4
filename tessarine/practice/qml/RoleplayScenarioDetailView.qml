import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Tessarine

// One practice scenario: its header with the status and the actions, the progress of its
// scored calls, the calls newest first and the details of what it is made of. Calls start here.
Rectangle {
    id: root
    objectName: "roleplayScenarioDetailView"
    required property RoleplayStore roleplayStore
    required property SelectionBinding selection
    required property string scenarioId
    property MeetingList meetings: null
    property bool isRecording: false
    property bool showDeleteConfirmation: false

    color: Color.paperSunken

    RowsInSteps { rows: page.sessionRowsModel }
    RoleplayScenarioModel {
        id: page
        roleplayStore: root.roleplayStore
        meetings: root.meetings
        selection: root.selection
        scenarioId: root.scenarioId
    }
    readonly property alias model: page
    // The page's one player, for the source meeting's recording.
    AudioPlayerViewModel { id: player }
    readonly property alias audioPlayer: player

    readonly property bool fullPageShown: page.found && visible
    // Once per appearance, however the page and its look-up come up.
    property bool appearanceRecorded: false
    function followAppearance() {
        if (fullPageShown && !appearanceRecorded) {
            appearanceRecorded = true
            page.appeared()
        } else if (!fullPageShown && appearanceRecorded) {
            appearanceRecorded = false
            player.unload()
        }
    }
    onFullPageShownChanged: followAppearance()
    Component.onCompleted: followAppearance()
    Component.onDestruction: player.unload()

    Column {
        objectName: "scenarioNotFound"
        visible: !page.found
        anchors.centerIn: parent
        Spinner {
            objectName: "scenarioLoading"
            visible: !page.didAttemptFetch
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            visible: page.didAttemptFetch
            text: qsTr("Scenario not found")
            font: BrandFont.sans(15)
            color: Color.inkMuted
        }
    }

    Controls.ScrollView {
        objectName: "scenarioPage"
        visible: page.found
        anchors.fill: parent
        contentWidth: availableWidth
        PageContent {
            width: parent.width
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 24

                // Header.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    Controls.AbstractButton {
                        objectName: "scenarioBack"
                        hoverEnabled: true
                        implicitWidth: backRow.implicitWidth
                        implicitHeight: backRow.implicitHeight
                        onClicked: page.back()
                        contentItem: Row {
                            id: backRow
                            spacing: 5
                            Icon { symbol: "chevron.left"; size: 11; font.weight: Font.DemiBold; color: Color.forest; height: parent.height }
                            Text { text: qsTr("Practice"); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                        }
                        background: null
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            PageTitle {
                                objectName: "scenarioTitle"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignBaseline
                                text: page.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                            }
                            TagPill {
                                objectName: "scenarioStatus"
                                Layout.alignment: Qt.AlignBaseline
                                text: page.statusPill.text || ""
                                foreground: page.statusPill.foreground || Color.forest
                                background: page.statusPill.background || Color.forestTint
                            }
                        }
                        Text {
                            objectName: "scenarioDescription"
                            Layout.fillWidth: true
                            text: page.description
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: Math.ceil(descriptionMetrics.height) + 3
                            font: BrandFont.sans(15)
                            color: Color.inkMuted
                            FontMetrics { id: descriptionMetrics; font: BrandFont.sans(15) }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        FilledPillButton {
                            objectName: "startPractice"
                            pillStyle: PillStyles.filledStandard
                            symbol: "phone.fill"
                            text: page.startTitle
                            enabled: !root.isRecording
                            onClicked: page.start()
                        }
                        OutlinePillButton {
                            objectName: "markDone"
                            visible: page.showsMarkDone
                            pillStyle: PillStyles.outlineStandard
                            symbol: "checkmark.circle"
                            text: qsTr("Mark done")
                            onClicked: page.markDone()
                        }
                        OutlinePillButton {
                            objectName: "dismissScenario"
                            visible: page.showsDismiss
                            pillStyle: PillStyles.outlineStandard
                            text: qsTr("Dismiss")
                            onClicked: page.dismiss()
                        }
                        Item { Layout.fillWidth: true }
                        Controls.AbstractButton {
                            id: deleteButton
                            objectName: "deleteScenario"
                            hoverEnabled: true
                            implicitWidth: 24
                            implicitHeight: 24
                            Controls.ToolTip.visible: hovered
                            Controls.ToolTip.text: qsTr("Delete scenario")
                            onClicked: root.showDeleteConfirmation = true
                            contentItem: Icon { symbol: "trash"; size: 14; color: Color.inkSubtle }
                            background: null
                        }
                    }
                }

                // Progress.
                ColumnLayout {
                    objectName: "progressBlock"
                    visible: page.sessionCount > 0
                    Layout.fillWidth: true
                    spacing: 12
                    SectionTitle { text: qsTr("Progress") }
                    Card {
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            spacing: 14
                            // The figures on one line from the leading edge, the rest left
                            // free; where the line is short the figures give up width down to
                            // 70 points each, their labels and words cut.
                            RowLayout {
                                objectName: "figures"
                                Layout.fillWidth: true
                                spacing: 32
                                Repeater {
                                    model: page.figures
                                    Item {
                                        id: figureCell
                                        required property var modelData
                                        objectName: "figure_" + modelData.label
                                        Layout.alignment: Qt.AlignVCenter
                                        readonly property bool isNumber: /[0-9]/.test(modelData.value)
                                        // From the texts' own widths, never from the cut ones.
                                        Layout.preferredWidth: Math.ceil(Math.max(70, figureSymbol.width + 6 + figureLabel.implicitWidth,
                                                                                  isNumber ? figureNumber.implicitWidth : figureWords.implicitWidth))
                                        // A layout only shrinks an item that may fill.
                                        Layout.fillWidth: true
                                        Layout.maximumWidth: Layout.preferredWidth
                                        Layout.minimumWidth: 70
                                        implicitHeight: figure.implicitHeight
                                        Column {
                                            id: figure
                                            spacing: 4
                                            Row {
                                                spacing: 6
                                                Icon { id: figureSymbol; symbol: modelData.symbol; size: 11; font.weight: Font.DemiBold; color: modelData.symbolColor; height: parent.height }
                                                PageEyebrow {
                                                    id: figureLabel
                                                    label: modelData.label
                                                    width: Math.min(implicitWidth, figureCell.width - figureSymbol.width - 6)
                                                    elide: Text.ElideRight
                                                }
                                            }
                                            // Numbers with their digits in equal cells; the trend's
                                            // words as one text that can be cut.
                                            TabularText {
                                                id: figureNumber
                                                objectName: "figureValue"
                                                visible: figureCell.isNumber
                                                text: figureCell.isNumber ? modelData.value : ""
                                                font: BrandFont.serif(26)
                                                color: Color.ink
                                            }
                                            Text {
                                                id: figureWords
                                                objectName: "figureValue"
                                                visible: !figureCell.isNumber
                                                width: Math.min(implicitWidth, figureCell.width)
                                                elide: Text.ElideRight
                                                text: figureCell.isNumber ? "" : modelData.value
                                                textFormat: Text.PlainText
                                                font: BrandFont.serif(26)
                                                color: Color.ink
                                            }
                                        }
                                    }
                                }
                                Item {
                                    objectName: "figuresSpacer"
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                }
                            }
                            Item {
                                id: sparkArea
                                objectName: "sparkline"
                                visible: page.scores.length >= 2
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                implicitHeight: 40
                                readonly property var points: page.sparkline(width, height)
                                Shape {
                                    anchors.fill: parent
                                    ShapePath {
                                        strokeColor: Color.forest
                                        strokeWidth: 2
                                        fillColor: "transparent"
                                        capStyle: ShapePath.RoundCap
                                        joinStyle: ShapePath.RoundJoin
                                        PathPolyline { path: sparkArea.points }
                                    }
                                }
                            }
                        }
                    }
                }

                // Sessions.
                ColumnLayout {
                    objectName: "sessionsBlock"
                    Layout.fillWidth: true
                    spacing: 12
                    SectionTitle { text: qsTr("Sessions") }
                    Card {
                        objectName: "noSessions"
                        visible: page.sessionCount === 0
                        Layout.fillWidth: true
                        topPadding: 32
                        bottomPadding: 32
                        Column {
                            width: parent.width
                            spacing: 6
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: qsTr("No sessions yet")
                                font: BrandFont.serif(20)
                                color: Color.ink
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: qsTr("Start a practice session to see your results here.")
                                font: BrandFont.sans(14)
                                color: Color.inkSubtle
                            }
                        }
                    }
                    RowCard {
                        visible: page.sessionCount > 0
                        Layout.fillWidth: true
                        Repeater {
                            model: page.sessionRowsModel
                            Column {
                                required property var modelData
                                required property int index
                                width: parent.width
                                RowDivider { visible: index > 0 }
                                HoverRow {
                                    objectName: "sessionRow_" + modelData.id
                                    onClicked: page.openSession(modelData.id)
                                    RowLayout {
                                        width: parent.parent.width - 36
                                        spacing: 14
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 3
                                            Text {
                                                objectName: "sessionTitle"
                                                Layout.fillWidth: true
                                                text: modelData.title
                                                textFormat: Text.PlainText
                                                maximumLineCount: 1
                                                elide: Text.ElideRight
                                                font: BrandFont.sans(15, Font.DemiBold)
                                                color: Color.ink
                                            }
                                            Text {
                                                objectName: "sessionMeta"
                                                text: modelData.metaLine
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(13)
                                                color: Color.inkSubtle
                                            }
                                        }
                                        Item { Layout.minimumWidth: 12; implicitWidth: 12 }
                                        ScoreRing {
                                            objectName: "sessionScore"
                                            visible: modelData.hasScore
                                            score: modelData.score
                                            fraction: modelData.scoreFraction
                                            color: modelData.scoreColor
                                        }
                                        Text {
                                            objectName: "sessionPending"
                                            visible: !modelData.hasScore && modelData.statusKind === "pending"
                                            text: qsTr("Pending")
                                            font: BrandFont.sans(12, Font.Medium)
                                            color: Color.inkFaint
                                        }
                                        // Made only while the call is analysed: a row of
                                        // another status carries no spinner.
                                        Loader {
                                            objectName: "sessionAnalyzing"
                                            active: !modelData.hasScore && modelData.statusKind === "analyzing"
                                            visible: active
                                            sourceComponent: Row {
                                                spacing: 5
                                                Spinner { width: 12; height: 12; running: true; anchors.verticalCenter: parent.verticalCenter }
                                                Text { text: qsTr("Analyzing"); font: BrandFont.sans(12, Font.Medium); color: Color.inkSubtle }
                                            }
                                        }
                                        TagPill {
                                            objectName: "sessionAnalyzed"
                                            visible: !modelData.hasScore && modelData.statusKind === "ready"
                                            text: qsTr("Analyzed")
                                            foreground: Color.positive
                                            background: Color.positiveTint
                                        }
                                        TagPill {
                                            objectName: "sessionFailed"
                                            visible: !modelData.hasScore && modelData.statusKind === "failed"
                                            text: qsTr("Failed")
                                            foreground: Color.critical
                                            background: Color.dangerTint
                                        }
                                        Icon { symbol: "chevron.right"; size: 11; font.weight: Font.DemiBold; color: Color.inkFaint }
                                    }
                                }
                            }
                        }
                    }
                }

                ScenarioDetailsPanel {
                    Layout.fillWidth: true
                    model: page
                    audioPlayer: player
                }
            }
        }
    }

    // The confirmation is made the first time it is asked for, not with the page.
    onShowDeleteConfirmationChanged: if (showDeleteConfirmation) deleteDialog.active = true
    Loader {
        id: deleteDialog
        active: false
        sourceComponent: Controls.Dialog {
            objectName: "deleteScenarioDialog"
            parent: Controls.Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: qsTr("Delete this scenario?")
            visible: root.showDeleteConfirmation
            onClosed: root.showDeleteConfirmation = false
            Text {
                text: qsTr("This will remove the scenario. Sessions will be preserved.")
                wrapMode: Text.Wrap
                width: Math.min(implicitWidth, 420)
                font: BrandFont.sans(14)
                color: Color.ink
            }
            footer: Controls.DialogButtonBox {
                Controls.Button {
                    objectName: "confirmDeleteScenario"
                    text: qsTr("Delete")
                    onClicked: {
                        root.showDeleteConfirmation = false
                        page.confirmDelete()
                    }
                }
                Controls.Button {
                    objectName: "cancelDeleteScenario"
                    text: qsTr("Cancel")
                    Controls.DialogButtonBox.buttonRole: Controls.DialogButtonBox.RejectRole
                }
            }
        }
    }
}
