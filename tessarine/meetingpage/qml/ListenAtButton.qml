import QtQuick
import Tessarine

// An outline pill that plays the recording from a time: "Listen at 1:05". What playing from the
// time means is the caller's (`onClicked`).
OutlinePillButton {
    id: root
    property real time

    pillStyle: PillStyles.outlineStandard
    implicitWidth: row.implicitWidth + 2 * pillStyle.horizontalPadding

    contentItem: Row {
        id: row
        spacing: 6
        Text {
            height: root.availableHeight
            verticalAlignment: Text.AlignVCenter
            text: qsTr("Listen at")
            font: BrandFont.sans(root.pillStyle.fontSize, root.pillStyle.weight)
            color: PillStyles.outlineForeground(root.pillStyle, root.down)
        }
        Text {
            objectName: "listenTime"
            height: root.availableHeight
            verticalAlignment: Text.AlignVCenter
            text: MeetingPageStyle.timeLabel(root.time)
            font: BrandFont.sans(root.pillStyle.fontSize, root.pillStyle.weight)
            color: PillStyles.outlineForeground(root.pillStyle, root.down)
        }
    }
}
