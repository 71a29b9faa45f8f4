import QtQuick
import QtQuick.Templates as T
import Tessarine

// An outline pill that plays the recording from a time: "Listen at 1:05". What playing from the
// time means is the caller's (`onClicked`). It draws the outline pill itself rather than
// replacing that button's content, which would make the pill's own row, icon and text for every
// instance only to throw them away: a card holds one of these per point.
T.Button {
    id: root
    property real time
    property outlinePillStyle pillStyle: PillStyles.outlineStandard

    implicitHeight: pillStyle.height
    implicitWidth: lead.implicitWidth + 6 + timeText.implicitWidth + 2 * pillStyle.horizontalPadding
    leftPadding: pillStyle.horizontalPadding
    rightPadding: pillStyle.horizontalPadding
    opacity: PillStyles.disabledOpacity(enabled)
    containmentMask: CapsuleMask { target: root }

    // The lead words and, beside them, the time the tests and callers read ("listenTime").
    contentItem: Text {
        id: lead
        verticalAlignment: Text.AlignVCenter
        text: qsTr("Listen at")
        font: BrandFont.sans(root.pillStyle.fontSize, root.pillStyle.weight)
        color: PillStyles.outlineForeground(root.pillStyle, root.down)
        Text {
            id: timeText
            objectName: "listenTime"
            x: lead.implicitWidth + 6
            height: lead.height
            verticalAlignment: Text.AlignVCenter
            text: MeetingPageStyle.timeLabel(root.time)
            textFormat: Text.PlainText
            font: lead.font
            color: lead.color
        }
    }

    background: Rectangle {
        radius: height / 2
        color: Color.paperRaised
        border.width: 1
        border.color: PillStyles.outlineBorder(root.pillStyle, root.down)
    }
}
