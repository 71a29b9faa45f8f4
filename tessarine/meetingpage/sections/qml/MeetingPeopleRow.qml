import QtQuick
import QtQuick.Templates as T
import Tessarine

// "People in this meeting": one chip per person shown (a click opens the person's page; the
// people added by hand have a remove button), then the picker that adds one.
// `people` entries are {id, name, initials, removable}.
Flow {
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
            height: 26
            width: chipRow.implicitWidth + 4 + (modelData.removable ? 8 : 10)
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
                            objectName: "personChipName"
                            anchors.verticalCenter: parent.verticalCenter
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
        visible: root.showsPicker
        knownPeople: root.knownPeople
        excludedIds: root.excludedIds
        onSelected: id => root.assigned(id)
    }
}
