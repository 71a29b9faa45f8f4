import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// A date shown as text that opens a month grid; days before today cannot be picked, and the
// picked day keeps `value`'s time of day.
Rectangle {
    id: root
    property date value
    signal picked(date day)

    implicitWidth: label.implicitWidth + 24
    implicitHeight: 32
    radius: 8
    color: Color.paperRaised
    border.color: Color.hairline

    Text {
        id: label
        objectName: "dueDateText"
        anchors.centerIn: parent
        text: Feedback360Forms.dueDateText(root.value)
        textFormat: Text.PlainText
        font: BrandFont.sans(14)
        color: Color.inkSoft
    }
    TapHandler { onTapped: { calendar.shownMonth = root.value.getMonth(); calendar.shownYear = root.value.getFullYear(); calendar.open() } }

    Controls.Popup {
        id: calendar
        objectName: "dueDateCalendar"
        property int shownMonth: 0
        property int shownYear: 2000
        y: root.height + 4
        padding: 10
        background: Rectangle { radius: 10; color: Color.paperRaised; border.color: Color.hairline }
        contentItem: ColumnLayout {
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "previousMonth"
                    text: "‹"
                    font: BrandFont.sans(16, Font.DemiBold)
                    color: Color.inkMuted
                    TapHandler {
                        onTapped: {
                            if (calendar.shownMonth === 0) { calendar.shownMonth = 11; calendar.shownYear -= 1 }
                            else calendar.shownMonth -= 1
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: grid.title
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13, Font.DemiBold)
                    color: Color.ink
                }
                Text {
                    objectName: "nextMonth"
                    text: "›"
                    font: BrandFont.sans(16, Font.DemiBold)
                    color: Color.inkMuted
                    TapHandler {
                        onTapped: {
                            if (calendar.shownMonth === 11) { calendar.shownMonth = 0; calendar.shownYear += 1 }
                            else calendar.shownMonth += 1
                        }
                    }
                }
            }
            Controls.DayOfWeekRow {
                Layout.fillWidth: true
                locale: grid.locale
                delegate: Text {
                    required property string shortName
                    text: shortName
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font: BrandFont.sans(11)
                    color: Color.inkSubtle
                }
            }
            Controls.MonthGrid {
                id: grid
                objectName: "dueDateGrid"
                month: calendar.shownMonth
                year: calendar.shownYear
                locale: Qt.locale()
                readonly property date today: new Date()
                function isPast(d) {
                    const t = today
                    return new Date(d.getFullYear(), d.getMonth(), d.getDate()) < new Date(t.getFullYear(), t.getMonth(), t.getDate())
                }
                delegate: Text {
                    required property var model
                    readonly property bool past: grid.isPast(model.date)
                    readonly property bool chosen: model.year === root.value.getFullYear() && model.month === root.value.getMonth()
                                                   && model.day === root.value.getDate()
                    objectName: "day_" + model.year + "_" + (model.month + 1) + "_" + model.day
                    text: model.day
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: BrandFont.sans(12, chosen ? Font.Bold : Font.Normal)
                    opacity: model.month === grid.month ? 1 : 0.4
                    enabled: !past
                    color: past ? Color.inkFaint : chosen ? Color.forest : Color.ink
                }
                onClicked: function (day) {
                    if (isPast(day)) return
                    root.picked(Feedback360Forms.withDay(root.value, day.getFullYear(), day.getMonth() + 1, day.getDate()))
                    calendar.close()
                }
            }
        }
    }
}
