import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// "Link to Job": the jobs the meeting may be linked to; a click reports the job, "Cancel" closes.
// `jobs` entries are {id, company, title} with display texts already applied.
Rectangle {
    id: root
    property var jobs: []
    signal selected(string id)
    signal cancelled()

    width: 460
    height: 340
    color: Color.paperSunken

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        height: parent.height - 48
        spacing: 16

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, cancel.implicitHeight)
            SectionTitle { id: title; text: qsTr("Link to Job"); size: 24; anchors.verticalCenter: parent.verticalCenter }
            OutlinePillButton {
                id: cancel
                objectName: "jobPickerCancel"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Cancel")
                onClicked: root.cancelled()
            }
        }

        Column {
            objectName: "jobPickerEmpty"
            visible: root.jobs.length === 0
            width: parent.width
            topPadding: 36
            bottomPadding: 36
            spacing: 8
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: qsTr("No jobs available"); font: BrandFont.serif(20); color: Color.ink }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Create a job first, then link this meeting to it.")
                font: BrandFont.sans(14)
                color: Color.inkSubtle
            }
        }

        Controls.ScrollView {
            objectName: "jobPickerScroll"
            visible: root.jobs.length > 0
            width: parent.width
            height: parent.height - cancel.height - 16
            contentWidth: availableWidth
            clip: true
            RowCard {
                width: parent.width
                Repeater {
                    model: root.jobs
                    Column {
                        id: jobEntry
                        required property var modelData
                        required property int index
                        width: parent ? parent.width : 0
                        RowDivider { visible: jobEntry.index > 0 }
                        HoverRow {
                            objectName: "jobRow"
                            width: jobEntry.width
                            onClicked: root.selected(jobEntry.modelData.id)
                            Row {
                                width: jobEntry.width - 36
                                spacing: 12
                                IconTile { id: tile; symbol: "briefcase"; tileSize: 30; symbolSize: 13; anchors.verticalCenter: parent.verticalCenter }
                                Column {
                                    width: parent.width - tile.width - 24 - 11 - 8
                                    spacing: 2
                                    anchors.verticalCenter: parent.verticalCenter
                                    Text {
                                        objectName: "jobCompany"
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        textFormat: Text.PlainText
                                        text: jobEntry.modelData.company
                                        font: BrandFont.sans(13)
                                        color: Color.inkSubtle
                                    }
                                    Text {
                                        objectName: "jobTitle"
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        textFormat: Text.PlainText
                                        text: jobEntry.modelData.title
                                        font: BrandFont.sans(15, Font.DemiBold)
                                        color: Color.ink
                                    }
                                }
                                Icon { symbol: "chevron.right"; size: 11; font.weight: Font.DemiBold; color: Color.inkFaint; anchors.verticalCenter: parent.verticalCenter }
                            }
                        }
                    }
                }
            }
        }
    }
}
