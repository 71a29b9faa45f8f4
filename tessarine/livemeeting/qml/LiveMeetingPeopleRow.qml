import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The people of the meeting being recorded, with a cross on each chip and a picker to add one:
// one line, the label, the chips and the picker from the leading edge and the rest left free.
// Where the line is short the chips give up width and their names are cut.
RowLayout {
    id: root
    required property LiveRecording recording
    property var knownPeople: null
    spacing: 8
    visible: row.isPresent

    MeetingPeopleRowModel {
        id: row
        recording: root.recording
    }

    Row {
        objectName: "peopleLabel"
        Layout.alignment: Qt.AlignVCenter
        height: 26
        spacing: 4
        Icon {
            objectName: "peopleLabelSymbol"
            symbol: "person.2"
            size: 12
            font.weight: Font.DemiBold
            color: Color.inkMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("People")
            font: BrandFont.sans(12, Font.DemiBold)
            color: Color.inkMuted
        }
    }

    Repeater {
        model: row.people
        Rectangle {
            id: chip
            objectName: "personChip"
            required property var modelData
            // Padding 4 and 8, the avatar 18 and 6 to the name, 4 to the 14-point cross.
            readonly property real fixedWidth: 4 + 18 + 6 + 4 + 14 + 8
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredWidth: fixedWidth + Math.ceil(nameMetrics.advanceWidth)
            Layout.minimumWidth: fixedWidth
            implicitHeight: 26
            radius: 13
            color: Color.paperRaised
            border.color: Color.hairline
            TextMetrics {
                id: nameMetrics
                font: BrandFont.sans(12, Font.Medium)
                text: chip.modelData.displayName
            }
            Row {
                id: chipRow
                x: 4
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Row {
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle {
                        width: 18; height: 18; radius: 9
                        color: Color.forestTint
                        Text {
                            objectName: "personChipInitials"
                            anchors.centerIn: parent
                            text: chip.modelData.initials
                            textFormat: Text.PlainText
                            font.pixelSize: 9; font.weight: Font.DemiBold
                            color: Color.forest
                        }
                    }
                    Text {
                        objectName: "personChipName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, chip.width - chip.fixedWidth)
                        elide: Text.ElideRight
                        text: chip.modelData.displayName
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12, Font.Medium)
                        color: Color.inkSoft
                    }
                }
                Controls.AbstractButton {
                    objectName: "personChipRemove"
                    width: 14; height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    readonly property string tip: chip.modelData.fromCalendar ? qsTr("Not in this meeting") : qsTr("Remove")
                    contentItem: Icon { symbol: "xmark"; size: 9; font.bold: true; color: Color.inkSubtle }
                    BrandToolTip {
                        visible: parent.hovered
                        text: parent.tip
                    }
                    onClicked: row.remove(chip.modelData.id, chip.modelData.fromCalendar)
                }
            }
        }
    }

    PersonAssignField {
        objectName: "peoplePicker"
        Layout.alignment: Qt.AlignVCenter
        visible: row.showsPicker
        knownPeople: root.knownPeople
        excludedIds: row.excludedIds
        onSelected: (id) => row.add(id)
    }

    Item {
        objectName: "peopleRowSpacer"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        implicitHeight: 26
    }
}
