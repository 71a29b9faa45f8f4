import QtQuick
import Tessarine

// The attendees that match no known person, by name.
Text {
    required property var sections
    objectName: "otherAttendees"
    visible: sections.otherAttendees.length > 0
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
    text: qsTr("Also attended: ") + sections.otherAttendees.join(", ")
    font: BrandFont.sans(13)
    color: Color.inkSubtle
}
