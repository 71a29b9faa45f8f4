import QtQuick
import Tessarine

// Moments of the user's meetings: each row's label opens the meeting, its words follow as a
// quotation, and a cited recording on this computer gets a player per row.
CoachingCard {
    id: root
    property var meetings: []
    signal selected(var selection)

    Repeater {
        model: root.meetings
        MeetingRefRowView { onSelected: selection => root.selected(selection) }
    }
}
