import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The people page: the people the store holds, narrowed by name, each row opening the person's
// page; a sheet adds a person by hand and then opens them. The host hands in the shared store
// and the main window's selection.
Rectangle {
    id: root
    objectName: "peopleListView"
    required property PeopleStore peopleStore
    required property SelectionBinding selection

    property string searchText: ""
    property bool showingNewPerson: false

    // Loading only before there is anything to show; a refresh keeps the list on screen.
    readonly property string content: peopleStore.count > 0 ? "list"
                                      : peopleStore.isLoading ? "loading" : "empty"

    color: Color.paperSunken

    PeopleListModel {
        id: rows
        store: root.peopleStore
        searchText: root.searchText
    }

    // Every showing records the screen and lets the store decide whether to read again.
    function appear() {
        if (!visible) return
        AccountViews.screen("People")
        peopleStore.refresh(false)
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    function openPerson(personId) {
        selection.value = Selection.person(personId)
    }

    component AddPersonButton: OutlinePillButton {
        pillStyle: PillStyles.outlineStandard
        symbol: "plus"
        symbolSize: 12
        symbolWeight: Font.DemiBold
        text: "Add person"
        onClicked: root.showingNewPerson = true
        Controls.ToolTip.visible: hovered
        Controls.ToolTip.delay: 600
        Controls.ToolTip.text: "Add someone by hand"
    }

    Column {
        objectName: "peopleLoading"
        visible: root.content === "loading"
        anchors.centerIn: parent
        spacing: 12
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
            width: 24
            height: 24
        }
        Text {
            text: "Loading people…"
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }

    Item {
        objectName: "peopleEmpty"
        visible: root.content === "empty"
        anchors.fill: parent
        PageContent {
            id: emptyHeader
            width: parent.width
            topPadding: 28
            bottomPadding: 16
            PageHeader {
                Layout.fillWidth: true
                title: "People"
            }
        }
        Item {
            anchors.top: emptyHeader.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            PageEmptyState {
                title: "No people yet"
                message: "Record meetings with attendees and we'll build profiles for the people you work with."
                AddPersonButton { objectName: "emptyAddPersonButton" }
            }
        }
    }

    ColumnLayout {
        objectName: "peopleList"
        visible: root.content === "list"
        anchors.fill: parent
        spacing: 0

        PageContent {
            Layout.fillWidth: true
            topPadding: 28
            bottomPadding: 16
            PageHeader {
                Layout.fillWidth: true
                title: "People"
                AddPersonButton { objectName: "addPersonButton" }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: searchBar.height + 8
            Rectangle {
                id: searchBar
                x: 32
                width: Math.max(0, Math.min(parent.width, 1120) - 64)
                height: 36
                radius: 10
                color: Color.paperRaised
                border.color: Color.hairline
                border.width: 1
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Icon {
                        symbol: "magnifyingglass"
                        size: 13
                        color: Color.inkSubtle
                    }
                    BrandTextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        leftPadding: 0
                        rightPadding: 0
                        placeholderText: "Search…"
                        text: root.searchText
                        onTextEdited: root.searchText = text
                        background: null
                    }
                    Icon {
                        objectName: "clearSearch"
                        visible: root.searchText.length > 0
                        symbol: "xmark.circle.fill"
                        size: 14
                        color: Color.inkSubtle
                        TapHandler { onTapped: root.searchText = "" }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "noResults"
                visible: rows.count === 0 && root.searchText.length > 0
                anchors.centerIn: parent
                text: "No results"
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }

            Controls.ScrollView {
                id: scroll
                visible: !(rows.count === 0 && root.searchText.length > 0)
                anchors.fill: parent
                contentWidth: availableWidth
                Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

                PageContent {
                    width: scroll.availableWidth
                    topPadding: 12
                    contentColumn.spacing: 16

                    PrivateModeNotice {
                        Layout.fillWidth: true
                        text: qsTr("Private mode is on. This page shows cloud meetings only. Meetings stored on this computer are not included.")
                    }
                    RowCard {
                        objectName: "peopleRows"
                        Layout.fillWidth: true
                        Repeater {
                            // Out of the card's corner bookkeeping; its rows stay visible.
                            visible: false
                            model: rows
                            delegate: Column {
                                id: entry
                                required property int index
                                required property string personId
                                required property string displayName
                                required property string initials
                                required property string secondLine
                                required property bool summaryLine
                                required property string meetingCountLabel
                                width: parent ? parent.width : 0
                                property real topCornerRadius: 0
                                property real bottomCornerRadius: 0
                                RowDivider { visible: entry.index > 0 }
                                PersonRow {
                                    objectName: "personRow_" + entry.personId
                                    width: parent.width
                                    topCornerRadius: entry.topCornerRadius
                                    bottomCornerRadius: entry.bottomCornerRadius
                                    displayName: entry.displayName
                                    initials: entry.initials
                                    secondLine: entry.secondLine
                                    summaryLine: entry.summaryLine
                                    meetingCountLabel: entry.meetingCountLabel
                                    onClicked: root.openPerson(entry.personId)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Controls.Popup {
        id: sheet
        objectName: "newPersonPopup"
        parent: Controls.Overlay.overlay
        modal: true
        focus: true
        closePolicy: Controls.Popup.NoAutoClose
        visible: root.showingNewPerson
        anchors.centerIn: parent
        padding: 0
        background: Rectangle {
            radius: 12
            color: Color.paperSunken
            border.color: Color.hairline
        }
        contentItem: Loader {
            active: root.showingNewPerson
            // A fresh sheet, with empty fields, for every opening.
            sourceComponent: NewPersonSheet {
                width: 380
                peopleStore: root.peopleStore
                onDone: function (personId) {
                    root.showingNewPerson = false
                    if (personId.length > 0) root.openPerson(personId)
                }
            }
        }
    }
}
