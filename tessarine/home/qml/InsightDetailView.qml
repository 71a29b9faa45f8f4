import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// One coaching insight: its header and its blocks in stored order. A missing insight shows
// "Loading insight…" while the library is reloaded once for it, then "Insight not found".
Rectangle {
    id: root
    objectName: "insightDetailView"
    required property SelectionBinding selection
    required property string insightId
    property InsightLibrary insights: null
    property MeetingList meetings: null

    color: Color.paperSunken

    InsightDetailModel {
        id: page
        insights: root.insights
        meetings: root.meetings
        selection: root.selection
        insightId: root.insightId
    }
    readonly property alias model: page
    RowsInSteps { rows: page.blocksModel }

    readonly property bool pageShown: page.state === "found" && visible
    property bool appearanceRecorded: false
    function followAppearance() {
        if (pageShown && !appearanceRecorded) page.appeared()
        appearanceRecorded = pageShown
    }
    onPageShownChanged: followAppearance()
    Component.onCompleted: followAppearance()

    Column {
        objectName: "insightLoading"
        visible: page.state === "loading"
        anchors.centerIn: parent
        spacing: 8
        Spinner { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 32; running: parent.visible }
        Text { text: qsTr("Loading insight…"); font: BrandFont.sans(14); color: Color.inkSubtle }
    }
    Text {
        objectName: "insightNotFound"
        visible: page.state === "notFound"
        anchors.centerIn: parent
        text: qsTr("Insight not found")
        font: BrandFont.sans(14)
        color: Color.inkSubtle
    }

    Controls.ScrollView {
        objectName: "insightPage"
        visible: page.state === "found"
        anchors.fill: parent
        contentWidth: availableWidth
        PageContent {
            width: parent.width
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 20

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                    spacing: 14
                    Controls.AbstractButton {
                        objectName: "insightBack"
                        implicitWidth: backRow.implicitWidth
                        implicitHeight: backRow.implicitHeight
                        onClicked: page.back()
                        background: null
                        contentItem: Row {
                            id: backRow
                            spacing: 5
                            Icon { symbol: "chevron.left"; size: 11; font.weight: Font.DemiBold; color: Color.forest; height: parent.height }
                            Text { text: qsTr("Insights"); font: BrandFont.sans(13, Font.DemiBold); color: Color.forest }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Row {
                            id: subtitleRow
                            Layout.fillWidth: true
                            spacing: 10
                            IconTile { objectName: "insightIcon"; symbol: page.icon; tileSize: 28; symbolSize: 14 }
                            Text {
                                objectName: "insightSubtitle"
                                width: subtitleRow.width - 28 - subtitleRow.spacing
                                anchors.verticalCenter: parent.verticalCenter
                                text: page.subtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: BrandFont.sans(13)
                                color: Color.inkSubtle
                            }
                        }
                        Text {
                            objectName: "insightTitle"
                            Layout.fillWidth: true
                            text: page.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.tracked(BrandFont.serif(32), -0.3)
                            color: Color.ink
                        }
                    }
                }

                Repeater {
                    model: page.blocksModel
                    Loader {
                        required property var modelData
                        Layout.fillWidth: true
                        sourceComponent: modelData.type === "meetings" ? meetingsBlock
                            : modelData.type === "resources" ? resourcesBlock : textBlock
                        Component {
                            id: textBlock
                            TextBlockView { objectName: "textBlock"; block: modelData }
                        }
                        Component {
                            id: meetingsBlock
                            Item {
                                implicitHeight: meetingsCard.implicitHeight
                                MeetingsBlockCard {
                                    id: meetingsCard
                                    objectName: "meetingsBlock"
                                    heading: modelData.heading
                                    hasHeading: modelData.hasHeading
                                    meetings: modelData.items
                                    onSelected: destination => page.select(destination)
                                }
                            }
                        }
                        Component {
                            id: resourcesBlock
                            Item {
                                implicitHeight: resourcesCard.implicitHeight
                                ResourcesBlockCard {
                                    id: resourcesCard
                                    objectName: "resourcesBlock"
                                    heading: modelData.heading
                                    hasHeading: modelData.hasHeading
                                    resources: modelData.items
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
