import QtQuick
import QtQuick.Layouts
import Tessarine

// One person in the people list: initials, name, a second line, the meeting count.
HoverRow {
    id: root
    property string displayName
    property string initials
    property string secondLine
    property bool summaryLine: false
    property string meetingCountLabel

    RowLayout {
        width: root.availableWidth
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignVCenter
            width: 36
            height: 36
            radius: 18
            color: Color.forestTint
            Text {
                anchors.centerIn: parent
                text: root.initials
                textFormat: Text.PlainText
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.forest
            }
        }
        Column {
            id: middle
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 3
            Text {
                objectName: "personName"
                width: middle.width
                text: root.displayName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Text {
                objectName: "personSecondLine"
                width: middle.width
                visible: root.secondLine.length > 0
                text: root.secondLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: root.summaryLine ? 2 : 1
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        Item { Layout.minimumWidth: 12; implicitWidth: 12 }
        Text {
            objectName: "personMeetingCount"
            Layout.alignment: Qt.AlignVCenter
            text: root.meetingCountLabel
            textFormat: Text.PlainText
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        Icon {
            objectName: "personChevron"
            Layout.alignment: Qt.AlignVCenter
            symbol: "chevron.right"
            size: 11
            font.weight: Font.DemiBold
            color: Color.inkFaint
        }
    }
}
