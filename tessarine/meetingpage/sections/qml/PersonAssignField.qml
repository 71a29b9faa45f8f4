import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// "Add person…": a capsule field that, once focused, lists the known people matching what is
// typed (at most eight). A click or Return picks one: `selected` with its id, then the field
// empties and lets go of the focus.
Item {
    id: root
    required property var knownPeople
    property var excludedIds: []
    signal selected(string id)

    implicitWidth: 140 + 24
    implicitHeight: 28

    function select(id) {
        if (id.length === 0)
            return
        root.selected(id)
        field.text = ""
        results.close()
        field.focus = false
    }

    PersonAssignModel {
        id: offer
        people: root.knownPeople
        excludedIds: root.excludedIds
        query: field.text
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }
    Controls.TextField {
        id: field
        objectName: "personField"
        x: 12
        width: 140
        height: parent.height
        placeholderText: qsTr("Add person…")
        placeholderTextColor: Color.inkFaint
        font: BrandFont.sans(13)
        color: Color.inkSoft
        background: null
        leftPadding: 0
        rightPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        onActiveFocusChanged: if (activeFocus) results.open()
        onAccepted: root.select(offer.submitId())
    }

    Controls.Popup {
        id: results
        objectName: "personResults"
        y: root.height + 4
        width: 240
        padding: 0
        topPadding: 4
        bottomPadding: 4
        closePolicy: Controls.Popup.CloseOnEscape | Controls.Popup.CloseOnPressOutsideParent
        background: Rectangle { radius: 8; color: Color.paperRaised; border.color: Color.hairline }
        contentItem: Column {
            Text {
                objectName: "personResultsEmpty"
                visible: offer.results.length === 0
                padding: 10
                text: offer.emptyText
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Repeater {
                model: offer.results
                Controls.AbstractButton {
                    id: row
                    objectName: "personResult"
                    required property var modelData
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    width: 240
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 6
                    bottomPadding: 6
                    hoverEnabled: true
                    onClicked: root.select(modelData.id)
                    background: Rectangle { color: row.hovered ? Color.paperSunken : "transparent" }
                    contentItem: Row {
                        spacing: 8
                        Rectangle {
                            width: 20
                            height: 20
                            radius: 10
                            color: Color.forestTint
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                anchors.centerIn: parent
                                text: row.modelData.initials
                                textFormat: Text.PlainText
                                font: BrandFont.sans(10, Font.Bold)
                                color: Color.forest
                            }
                        }
                        Column {
                            spacing: 1
                            Text { text: row.modelData.name; textFormat: Text.PlainText; font: BrandFont.sans(13, Font.DemiBold); color: Color.ink }
                            Text { text: row.modelData.id; textFormat: Text.PlainText; font: BrandFont.sans(11); color: Color.inkSubtle }
                        }
                    }
                }
            }
        }
    }
}
