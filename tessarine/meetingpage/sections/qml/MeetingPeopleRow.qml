import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// "People in this meeting": one chip per person shown (a click opens the person's page; the
// people added by hand have a remove button), then the picker that adds one.
// `people` entries are {id, name, initials, removable}.
// One line, the label, the chips and the picker from the leading edge and the rest left free;
// where the line is short the chips give up width and their names are cut.
RowLayout {
    id: root
    property var people: []
    property var excludedIds: []
    property bool showsPicker: true
    property var knownPeople: null
    signal opened(string id)
    signal removed(string id)
    signal assigned(string id)

    spacing: 8

    Row {
        objectName: "peopleLabel"
        Layout.alignment: Qt.AlignVCenter
        height: 26
        spacing: 5
        Icon { symbol: "person.2"; size: 13; color: Color.inkSubtle; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("People in this meeting")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
    }

    Repeater {
        model: root.people
        Rectangle {
            id: chip
            objectName: "personChip"
            required property var modelData
            // Padding 4 and 8 (10 without the cross), the avatar 18 and 6 to the name, and 4 to
            // the 14-point cross.
            readonly property real fixedWidth: 4 + 18 + 6 + (modelData.removable ? 4 + 14 + 8 : 10)
            // As wide as its whole name at most; a layout only shrinks an item that may fill.
            Layout.alignment: Qt.AlignVCenter
            Layout.fillWidth: true
            Layout.preferredWidth: fixedWidth + Math.ceil(chipName.implicitWidth)
            Layout.maximumWidth: Layout.preferredWidth
            Layout.minimumWidth: fixedWidth
            implicitHeight: 26
            radius: 13
            color: Color.paperRaised
            border.color: Color.hairline
            border.width: 1
            Row {
                id: chipRow
                x: 4
                height: parent.height
                spacing: 4
                T.AbstractButton {
                    objectName: "personChipOpen"
                    height: parent.height
                    implicitWidth: nameRow.implicitWidth
                    onClicked: root.opened(chip.modelData.id)
                    contentItem: Row {
                        id: nameRow
                        spacing: 6
                        Rectangle {
                            width: 18
                            height: 18
                            radius: 9
                            color: Color.forestTint
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                anchors.centerIn: parent
                                text: chip.modelData.initials
                                textFormat: Text.PlainText
                                font: BrandFont.sans(9, Font.Bold)
                                color: Color.forest
                            }
                        }
                        Text {
                            id: chipName
                            objectName: "personChipName"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.max(0, chip.width - chip.fixedWidth)
                            elide: Text.ElideRight
                            text: chip.modelData.name
                            textFormat: Text.PlainText
                            font: BrandFont.sans(13, Font.Medium)
                            color: Color.inkSoft
                        }
                    }
                }
                T.AbstractButton {
                    objectName: "personChipRemove"
                    visible: chip.modelData.removable
                    width: 14
                    height: parent.height
                    hoverEnabled: true
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: qsTr("Remove from meeting")
                    onClicked: root.removed(chip.modelData.id)
                    contentItem: Icon { symbol: "xmark"; size: 9; font.bold: true; color: Color.inkSubtle }
                }
            }
        }
    }

    PersonAssignField {
        objectName: "personAssignField"
        Layout.alignment: Qt.AlignVCenter
        visible: root.showsPicker
        knownPeople: root.knownPeople
        excludedIds: root.excludedIds
        onSelected: id => root.assigned(id)
    }

    Item {
        objectName: "peopleRowSpacer"
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        implicitHeight: 26
    }
}
