import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The chaptered page's details panel: when the meeting was and how long, who took part (people,
// attendees not in People, a picker to add more) and the job it belongs to. It changes nothing
// itself: every choice goes out as a signal and the page hands in the new values.
Rectangle {
    id: root
    property string headerText
    property var people: []          // {id, name, initials, removable}
    property var otherAttendees: []  // texts
    property var initialsOf: function (text) { return "" }
    property alias knownPeople: picker.people  // none: no one to offer
    property alias excludedIds: picker.excludedIds  // the ids of `people`
    property var jobs: []            // {id, label}
    property string linkedJobId
    signal addPerson(string id)
    signal removePerson(string id)
    signal selectJob(string id)      // "" for no job
    signal done()

    // The picker's state.
    property alias query: queryField.text
    property int highlighted: 0
    readonly property var matches: picker.results

    readonly property var selectedJob: {
        for (const job of jobs) if (job.id === linkedJobId) return job
        return null
    }

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 36
    radius: 14
    color: Color.paperRaised
    border.width: 1
    border.color: Color.hairline

    PersonAssignModel {
        id: picker
        detailsRules: true
        query: root.query
    }

    function addMatch(person) {
        root.addPerson(person.id)
        root.query = ""
        root.highlighted = 0
        queryField.forceActiveFocus()
    }
    function addHighlightedMatch() {
        if (root.query.trim().length === 0 || matches.length === 0) return
        addMatch(matches[Math.min(highlighted, matches.length - 1)])
    }

    ColumnLayout {
        id: column
        x: 18; y: 18
        width: parent.width - 36
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "detailsHeader"
                Layout.fillWidth: true
                text: root.headerText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.ink
            }
            T.AbstractButton {
                objectName: "detailsDone"
                Layout.leftMargin: 12
                implicitWidth: doneLabel.implicitWidth
                implicitHeight: doneLabel.implicitHeight
                onClicked: root.done()
                contentItem: Text {
                    id: doneLabel
                    text: qsTr("Done")
                    font: BrandFont.sans(13, Font.Bold)
                    color: Color.forest
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            PageEyebrow { label: "People" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: root.people
                    delegate: RowLayout {
                        required property var modelData
                        objectName: "detailsPersonRow"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28
                        spacing: 10
                        Rectangle {
                            width: 24; height: 24; radius: 12
                            color: Color.forestTint
                            Text {
                                anchors.centerIn: parent
                                text: modelData.initials
                                textFormat: Text.PlainText
                                font: BrandFont.sans(10, Font.DemiBold)
                                color: Color.forest
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: BrandFont.sans(14)
                            color: Color.ink
                        }
                        T.AbstractButton {
                            objectName: "detailsRemovePerson"
                            visible: modelData.removable
                            implicitWidth: 22; implicitHeight: 22
                            hoverEnabled: true
                            BrandToolTip { visible: parent.hovered; text: qsTr("Remove from meeting") }
                            Accessible.name: qsTr("Remove from meeting")
                            onClicked: root.removePerson(modelData.id)
                            contentItem: Icon { symbol: "xmark"; size: 10; font.bold: true; color: Color.inkSubtle }
                        }
                    }
                }
                Repeater {
                    model: root.otherAttendees
                    delegate: RowLayout {
                        required property string modelData
                        objectName: "detailsAttendeeRow"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 28
                        spacing: 10
                        Rectangle {
                            width: 24; height: 24; radius: 12
                            color: Color.sand
                            Text {
                                anchors.centerIn: parent
                                text: root.initialsOf(modelData)
                                textFormat: Text.PlainText
                                font: BrandFont.sans(10, Font.DemiBold)
                                color: Color.inkMuted
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: BrandFont.sans(14)
                            color: Color.ink
                        }
                        Text { text: qsTr("Not in People"); font: BrandFont.sans(11); color: Color.inkSubtle }
                    }
                }

                // The person picker: type to filter, arrows move the highlight, Return adds it.
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 36
                        radius: 10
                        color: Color.paperRaised
                        border.width: 1
                        border.color: queryField.activeFocus ? Color.hairlineStrong : Color.hairline
                        MouseArea { anchors.fill: parent; onClicked: queryField.forceActiveFocus() }
                        Controls.TextField {
                            id: queryField
                            objectName: "detailsPersonQuery"
                            anchors.fill: parent
                            leftPadding: 12; rightPadding: 12
                            placeholderText: qsTr("Add a person")
                            font: BrandFont.sans(14)
                            color: Color.ink
                            background: null
                            onTextChanged: root.highlighted = 0
                            onAccepted: root.addHighlightedMatch()
                            Keys.onDownPressed: {
                                const n = root.matches.length
                                if (n > 0) root.highlighted = (root.highlighted + 1 + n) % n
                            }
                            Keys.onUpPressed: {
                                const n = root.matches.length
                                if (n > 0) root.highlighted = (root.highlighted - 1 + n) % n
                            }
                        }
                    }
                    Text {
                        objectName: "detailsPickerEmpty"
                        visible: (queryField.activeFocus || root.query.length > 0) && root.matches.length === 0
                        leftPadding: 4; rightPadding: 4
                        Layout.fillWidth: true
                        text: picker.emptyText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(12)
                        color: Color.inkSubtle
                    }
                    Rectangle {
                        objectName: "detailsPickerList"
                        visible: (queryField.activeFocus || root.query.length > 0) && root.matches.length > 0
                        Layout.fillWidth: true
                        implicitHeight: matchColumn.implicitHeight + 8
                        radius: 10
                        color: Color.paperRaised
                        border.width: 1
                        border.color: Color.hairline
                        Column {
                            id: matchColumn
                            x: 4; y: 4
                            width: parent.width - 8
                            Repeater {
                                model: root.matches
                                delegate: T.AbstractButton {
                                    id: matchRow
                                    required property var modelData
                                    required property int index
                                    objectName: "detailsMatch"
                                    width: matchColumn.width
                                    implicitHeight: matchContent.implicitHeight + 10
                                    hoverEnabled: true
                                    onHoveredChanged: if (hovered) root.highlighted = index
                                    onClicked: root.addMatch(modelData)
                                    background: Rectangle {
                                        radius: 8
                                        color: matchRow.index === root.highlighted ? Color.sand : "transparent"
                                    }
                                    contentItem: Item {
                                        RowLayout {
                                            id: matchContent
                                            x: 8; y: 5
                                            width: parent.width - 16
                                            spacing: 10
                                            Rectangle {
                                                width: 24; height: 24; radius: 12
                                                color: Color.forestTint
                                                Text {
                                                    anchors.centerIn: parent
                                                    text: matchRow.modelData.initials
                                                    textFormat: Text.PlainText
                                                    font: BrandFont.sans(10, Font.DemiBold)
                                                    color: Color.forest
                                                }
                                            }
                                            ColumnLayout {
                                                Layout.fillWidth: true
                                                spacing: 1
                                                Text {
                                                    Layout.fillWidth: true
                                                    text: matchRow.modelData.name
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    font: BrandFont.sans(13, Font.DemiBold)
                                                    color: Color.ink
                                                }
                                                Text {
                                                    Layout.fillWidth: true
                                                    text: matchRow.modelData.id
                                                    textFormat: Text.PlainText
                                                    elide: Text.ElideRight
                                                    font: BrandFont.sans(11)
                                                    color: Color.inkSubtle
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

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            PageEyebrow { label: "Job" }
            T.AbstractButton {
                id: jobMenuButton
                objectName: "detailsJobMenu"
                Layout.fillWidth: true
                implicitHeight: 34
                onClicked: jobMenu.open()
                background: Rectangle {
                    radius: 10
                    color: Color.paperRaised
                    border.width: 1
                    border.color: Color.hairline
                }
                contentItem: Item {
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 8
                        Text {
                            objectName: "detailsJobLabel"
                            Layout.fillWidth: true
                            text: root.selectedJob ? root.selectedJob.label : "No job"
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: BrandFont.sans(14)
                            color: Color.ink
                        }
                        Icon { symbol: "chevron.up.chevron.down"; size: 10; font.weight: Font.DemiBold; color: Color.inkSubtle }
                    }
                }
                // The jobs open under the field, as wide as it, in the popover's own look.
                Controls.Menu {
                    id: jobMenu
                    objectName: "detailsJobItems"
                    y: jobMenuButton.height + 4
                    width: jobMenuButton.width
                    padding: 4
                    background: Rectangle {
                        objectName: "detailsJobItemsBackground"
                        radius: 10
                        color: Color.paperRaised
                        border.width: 1
                        border.color: Color.hairline
                    }
                    JobMenuItem {
                        objectName: "detailsNoJob"
                        text: qsTr("No job")
                        onTriggered: root.selectJob("")
                    }
                    Controls.MenuSeparator {
                        visible: root.jobs.length > 0
                        height: visible ? implicitHeight : 0
                        topPadding: 4
                        bottomPadding: 4
                        contentItem: Rectangle { implicitHeight: 1; color: Color.hairline }
                    }
                    Repeater {
                        model: root.jobs
                        delegate: JobMenuItem {
                            required property var modelData
                            objectName: "detailsJobItem"
                            text: modelData.label
                            onTriggered: root.selectJob(modelData.id)
                        }
                    }
                }
            }
        }
    }

    // One entry of the job menu: a job's name as it stands, never as markup.
    component JobMenuItem: Controls.MenuItem {
        id: item
        implicitHeight: 30
        leftPadding: 10
        rightPadding: 10
        contentItem: Text {
            text: item.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            font: BrandFont.sans(14)
            color: Color.ink
        }
        background: Rectangle {
            radius: 6
            color: item.highlighted ? Color.sand : "transparent"
        }
    }
}
