import QtQuick
import Tessarine

// A cycle's (or a participant's) status as a pill, coloured by the status; the list page and
// the cycle page draw it alike.
TagPill {
    // A raw cycle status ("draft", …) or, with `participant`, a raw participant status.
    property string status
    property bool participant: false

    foreground: participant ? participantForeground(status) : cycleForeground(status)
    background: participant ? participantBackground(status) : cycleBackground(status)

    function cycleForeground(s) {
        switch (s) {
        case "collecting": return Color.accent
        case "reviewing": return Color.warning
        case "completed": return Color.success
        case "archived": return Color.inkFaint
        default: return Color.inkSubtle
        }
    }
    function cycleBackground(s) {
        switch (s) {
        case "collecting": return Color.forestTint
        case "reviewing": return Color.amberTint
        case "completed": return Color.positiveTint
        default: return Color.sand
        }
    }
    function participantForeground(s) {
        switch (s) {
        case "invited": return Color.accent
        case "in_progress": return Color.warning
        case "submitted": return Color.success
        case "skipped": return Color.inkSubtle
        case "reminder_sent": return Color.caution
        default: return Color.inkFaint
        }
    }
    function participantBackground(s) {
        switch (s) {
        case "invited": return Color.forestTint
        case "in_progress":
        case "reminder_sent": return Color.amberTint
        case "submitted": return Color.positiveTint
        default: return Color.sand
        }
    }
}
