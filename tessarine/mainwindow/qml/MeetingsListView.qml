import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The saved meetings, newest first in four date groups, with search, delete after confirmation,
// import, the card of the recording in progress and, when the calendar is not connected, the
// offer to connect it. Rows are made only as they scroll into view.
Rectangle {
    id: root
    objectName: "meetingsListView"
    required property SelectionBinding selection
    // The window's environment: meetingsArchive, mainWindowState, calendarConnection,
    // importProcessing.
    required property var environment

    color: Color.paperSunken

    MeetingsListPage {
        id: page
        store: root.environment.meetingsArchive
        windowState: root.environment.mainWindowState
        calendar: root.environment.calendarConnection
        selection: root.selection
        // After the card has taken its place above the groups.
        onInProgressStarted: Qt.callLater(list.scrollToCard)
    }
    readonly property alias page: page

    Component.onCompleted: page.checkCalendarConnection()

    // Loading.
    Column {
        objectName: "loadingState"
        visible: page.state === MeetingsListPage.Loading
        anchors.centerIn: parent
        spacing: 8
        Spinner { running: parent.visible; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            text: qsTr("Loading meetings…")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    // Empty.
    Column {
        objectName: "emptyState"
        visible: page.state === MeetingsListPage.Empty
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 460)
        spacing: 16
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("No meetings yet")
            font: BrandFont.serif(24)
            color: Color.ink
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Start a recording or import a transcript.")
            font: BrandFont.sans(14)
            color: Color.inkSubtle
        }
        Controls.Button {
            objectName: "emptyImportButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Icons.glyph("doc.badge.plus") + "  " + qsTr("Import Transcript...")
            font.family: BrandFont.sans(13).family
            onClicked: page.showManualSheet = true
        }
        CalendarConnectionCTAView {
            objectName: "emptyCalendarCTA"
            visible: page.needsCalendarConnection
            width: parent.width
            style: CalendarConnectionCTAView.Prominent
            source: "meetings_empty"
            onCalendarConnected: page.checkCalendarConnection()
        }
    }

    // List.
    ColumnLayout {
        objectName: "listState"
        visible: page.state === MeetingsListPage.List
        anchors.fill: parent
        spacing: 0

        CalendarConnectionCTAView {
            objectName: "listCalendarCTA"
            visible: page.needsCalendarConnection
            style: CalendarConnectionCTAView.Compact
            source: "meetings_list"
            onCalendarConnected: page.checkCalendarConnection()
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 10
        }

        RowLayout {
            objectName: "listHeader"
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.topMargin: 28
            Layout.bottomMargin: 16
            Text {
                text: qsTr("Meetings")
                font: BrandFont.tracked(BrandFont.serif(32), -0.3)
                color: Color.ink
                Layout.alignment: Qt.AlignBaseline
            }
            Text {
                objectName: "recordedCount"
                text: qsTr("%1 recorded").arg(page.totalCount)
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
                Layout.alignment: Qt.AlignBaseline
            }
            Item { Layout.fillWidth: true }
            OutlinePillButton {
                objectName: "importButton"
                pillStyle: PillStyles.outlineStandard
                symbol: "doc.badge.plus"
                symbolSize: 12
                text: qsTr("Import transcript")
                hoverEnabled: true
                Controls.ToolTip.visible: hovered
                Controls.ToolTip.delay: 600
                Controls.ToolTip.text: qsTr("Import a meeting by pasting a transcript")
                onClicked: page.showManualSheet = true
            }
        }

        Rectangle {
            objectName: "searchBox"
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 8
            height: 36
            radius: 10
            color: Color.paperRaised
            border.color: Color.hairline
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 8
                Icon { symbol: "magnifyingglass"; size: 13; color: Color.inkSubtle }
                BrandTextField {
                    id: search
                    objectName: "searchField"
                    Layout.fillWidth: true
                    leftPadding: 0
                    rightPadding: 0
                    text: page.searchText
                    onTextEdited: page.searchText = text
                    placeholderText: qsTr("Search titles, transcripts and notes")
                    placeholderTextColor: Color.inkSubtle
                    background: Item {}
                }
                T.AbstractButton {
                    objectName: "clearSearch"
                    visible: page.searchText.length > 0
                    implicitWidth: clearGlyph.implicitWidth
                    implicitHeight: clearGlyph.implicitHeight
                    onClicked: page.searchText = ""
                    contentItem: Icon { id: clearGlyph; symbol: "xmark.circle.fill"; size: 14; color: Color.inkSubtle }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "noResults"
                visible: page.showsNoResults
                anchors.centerIn: parent
                text: qsTr("No results")
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }

            ListView {
                id: list
                objectName: "meetingsList"
                visible: !page.showsNoResults
                anchors.fill: parent
                clip: true
                model: page.rows
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                Controls.ScrollBar.vertical: Controls.ScrollBar { policy: Controls.ScrollBar.AsNeeded }
                readonly property real contentColumn: Math.max(0, Math.min(width, 1120) - 64)

                function scrollToCard() {
                    scroll.from = contentY
                    scroll.to = originY
                    scroll.restart()
                }
                NumberAnimation { id: scroll; target: list; property: "contentY"; duration: 250; easing.type: Easing.InOutQuad }

                header: Item {
                    width: list.width
                    height: 12 + (page.showsInProgress ? card.height : 0)
                    InProgressCard {
                        id: card
                        objectName: "inProgressRow"
                        visible: page.showsInProgress
                        x: 32
                        y: 12
                        width: list.contentColumn
                        listPage: root.page
                    }
                }
                footer: Item { width: list.width; height: 28 }

                // Read once for every row.
                readonly property font titleFont: BrandFont.sans(15, Font.DemiBold)
                readonly property font metaFont: BrandFont.sans(13)

                // A row's card piece, its group's eyebrow and its rule are drawn at once; the row
                // itself is made between frames where the window allows it (a screen of rows made
                // at once held the main thread for several frames), standing in the card at its
                // final height until then, so nothing moves when it appears.
                delegate: Item {
                    id: rowItem
                    required property int index
                    required property string styledTitle
                    required property string meta
                    required property string typeLabel
                    required property int improve
                    required property int well
                    required property string bucketTitle
                    required property bool firstInGroup
                    required property bool lastInGroup

                    // Groups stand 22 apart (also below the card of the recording in progress).
                    readonly property real groupGap: rowItem.index > 0 || page.showsInProgress ? 22 : 0
                    readonly property real rowTop: rowItem.firstInGroup ? groupGap + eyebrow.height + 10 : 0
                    readonly property real rowHeight: row.item ? row.item.implicitHeight : rowProbe.implicitHeight

                    width: list.width
                    height: rowTop + rowHeight
                    // The card reaches past the row where it goes on.
                    clip: true

                    PageEyebrow {
                        id: eyebrow
                        visible: rowItem.firstInGroup
                        x: 32
                        y: rowItem.groupGap
                        label: rowItem.bucketTitle
                    }
                    Rectangle {
                        x: 32
                        y: rowItem.rowTop - (rowItem.firstInGroup ? 0 : 20)
                        width: list.contentColumn
                        height: rowItem.rowHeight + (rowItem.firstInGroup ? 0 : 20) + (rowItem.lastInGroup ? 0 : 20)
                        radius: 14
                        color: Color.paperRaised
                        border.color: Color.hairline
                    }
                    Loader {
                        id: row
                        x: 32
                        y: rowItem.rowTop
                        width: list.contentColumn
                        asynchronous: true
                        sourceComponent: MeetingListRow {
                            objectName: "meetingRow_" + rowItem.index
                            title: rowItem.styledTitle
                            meta: rowItem.meta
                            type: rowItem.typeLabel
                            improve: rowItem.improve
                            well: rowItem.well
                            first: rowItem.firstInGroup
                            last: rowItem.lastInGroup
                            titleFont: list.titleFont
                            metaFont: list.metaFont
                            onClicked: page.open(rowItem.index)
                            onDeleteRequested: page.requestDelete(rowItem.index)
                        }
                    }
                    Rectangle {
                        visible: !rowItem.firstInGroup
                        x: 32
                        y: rowItem.rowTop
                        width: list.contentColumn
                        height: 1
                        color: Color.hairline
                    }
                }
            }
        }
    }

    // The height every row has (its texts are one line each), for the rows not made yet.
    MeetingListRow {
        id: rowProbe
        visible: false
        titleFont: list.titleFont
        metaFont: list.metaFont
    }

    DeleteMeetingDialog {
        shown: page.hasPendingDeletion
        onConfirmed: page.confirmDelete()
        onCancelled: page.cancelDelete()
    }

    Controls.Popup {
        objectName: "manualMeetingPopup"
        parent: Controls.Overlay.overlay
        modal: true
        focus: true
        // The sheet closes itself (Escape, Cancel), and never while it saves.
        closePolicy: Controls.Popup.NoAutoClose
        visible: page.showManualSheet
        anchors.centerIn: parent
        padding: 0
        background: Rectangle { radius: 12; color: Color.paperSunken; border.color: Color.hairline }
        contentItem: Loader {
            active: page.showManualSheet
            // A fresh sheet for every opening, with empty fields.
            sourceComponent: ManualMeetingSheet {
                width: 560
                height: 620
                archive: root.environment.meetingsArchive
                processing: root.environment.importProcessing
                onDone: page.showManualSheet = false
            }
        }
    }
}
