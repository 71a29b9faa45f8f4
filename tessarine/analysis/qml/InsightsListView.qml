import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The coaching-insight library: loading, empty or the list, narrowed by a search over titles and
// subtitles; a row opens its insight. The host hands in the shared store and the main window's
// selection. The page never forces a load and never shows the store's error.
Rectangle {
    id: root
    objectName: "insightsListView"
    required property InsightStore insightStore
    required property SelectionBinding selection

    property string searchText: ""
    // Read through the library itself so the binding follows every change of it.
    readonly property var filteredInsights: insightStore.insights.length >= 0
                                            ? insightStore.filteredInsights(searchText) : []
    readonly property string content: insightStore.isLoading && insightStore.insights.length === 0
                                      ? "loading" : insightStore.insights.length > 0 ? "list" : "empty"

    color: Color.paperSunken

    // Every showing records the screen and lets the store decide whether to load again.
    function appear() {
        if (!visible) return
        AccountViews.screen("Insights List")
        insightStore.load(false)
    }
    Component.onCompleted: appear()
    onVisibleChanged: appear()

    Column {
        objectName: "insightsLoading"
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
            text: qsTr("Loading insights...")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }

    Item {
        objectName: "insightsEmpty"
        visible: root.content === "empty"
        anchors.fill: parent
        PageContent {
            id: emptyHeader
            width: parent.width
            topPadding: 28
            bottomPadding: 0
            PageHeader {
                Layout.fillWidth: true
                title: qsTr("Insights")
            }
        }
        Item {
            anchors.fill: parent
            anchors.topMargin: emptyHeader.height + 24
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.bottomMargin: 24
            PageEmptyState {
                title: qsTr("No Insights Yet")
                message: qsTr("Record a few meetings and coaching insights will appear here based on patterns across your conversations.")
            }
        }
    }

    ColumnLayout {
        objectName: "insightsList"
        visible: root.content === "list"
        anchors.fill: parent
        spacing: 0

        PageContent {
            Layout.fillWidth: true
            topPadding: 28
            bottomPadding: 8
            contentColumn.spacing: 16
            PageHeader {
                Layout.fillWidth: true
                title: qsTr("Insights")
            }
            SearchField {
                Layout.fillWidth: true
                text: root.searchText
                onTextChanged: root.searchText = text
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                objectName: "noResults"
                visible: root.filteredInsights.length === 0 && root.searchText.length > 0
                anchors.centerIn: parent
                text: qsTr("No results")
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }

            Controls.ScrollView {
                id: scroll
                objectName: "insightsScroll"
                visible: !(root.filteredInsights.length === 0 && root.searchText.length > 0)
                anchors.fill: parent
                contentWidth: availableWidth
                // The handle shows while the list scrolls, never over rows that all fit.
                Controls.ScrollBar.vertical.policy: Controls.ScrollBar.AsNeeded

                PageContent {
                    width: scroll.availableWidth
                    topPadding: 12
                    bottomPadding: 28
                    contentColumn.spacing: 16

                    PrivateModeNotice {
                        Layout.fillWidth: true
                        text: qsTr("Private mode is on. This page shows cloud meetings only. Meetings stored on this computer are not included.")
                    }
                    RowCard {
                        objectName: "insightRows"
                        Layout.fillWidth: true
                        Repeater {
                            // Out of the card's corner bookkeeping; its rows stay visible.
                            visible: false
                            model: root.filteredInsights
                            delegate: Column {
                                id: entry
                                required property int index
                                required property var modelData
                                width: parent ? parent.width : 0
                                property real topCornerRadius: 0
                                property real bottomCornerRadius: 0
                                RowDivider { visible: entry.index > 0 }
                                HoverRow {
                                    objectName: "insightRow_" + entry.modelData.id
                                    width: parent.width
                                    topCornerRadius: entry.topCornerRadius
                                    bottomCornerRadius: entry.bottomCornerRadius
                                    onClicked: root.selection.value = Selection.insight(entry.modelData.id)
                                    RowLayout {
                                        width: parent.width
                                        spacing: 14
                                        IconTile {
                                            symbol: entry.modelData.icon
                                            Layout.alignment: Qt.AlignVCenter
                                        }
                                        ColumnLayout {
                                            Layout.fillWidth: true
                                            spacing: 3
                                            Text {
                                                objectName: "insightTitle"
                                                Layout.fillWidth: true
                                                text: entry.modelData.title
                                                textFormat: Text.PlainText
                                                elide: Text.ElideRight
                                                maximumLineCount: 1
                                                font: BrandFont.sans(15, Font.DemiBold)
                                                color: Color.ink
                                            }
                                            Text {
                                                Layout.fillWidth: true
                                                text: entry.modelData.subtitle
                                                textFormat: Text.PlainText
                                                wrapMode: Text.Wrap
                                                elide: Text.ElideRight
                                                maximumLineCount: 2
                                                font: BrandFont.sans(14)
                                                color: Color.inkMuted
                                            }
                                            Text {
                                                objectName: "insightDate"
                                                text: AccountViews.abbreviatedDate(entry.modelData.createdAt)
                                                textFormat: Text.PlainText
                                                font: BrandFont.sans(12)
                                                color: Color.inkSubtle
                                            }
                                        }
                                        Item { Layout.fillWidth: false; Layout.minimumWidth: 12; implicitWidth: 12 }
                                        Icon {
                                            symbol: "chevron.right"
                                            size: 11
                                            color: Color.inkFaint
                                            Layout.alignment: Qt.AlignVCenter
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
