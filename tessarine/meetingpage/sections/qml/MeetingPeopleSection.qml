import QtQuick
import Tessarine

MeetingPeopleRow {
    required property var sections
    required property var page
    objectName: "peopleSection"
    people: sections.peopleChips
    excludedIds: sections.matchedIds
    showsPicker: sections.showsPersonPicker
    knownPeople: page.people
    onOpened: id => sections.openPerson(id)
    onRemoved: id => sections.removePerson(id)
    onAssigned: id => sections.assignPerson(id)
}
