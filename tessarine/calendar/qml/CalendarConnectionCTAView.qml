import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Invites the user to connect a calendar account: a card in an empty meetings list
// (Prominent) or a row above the list (Compact). The connection itself is the selection
// store's; this view starts it, shows that it is under way and the store's failure text, and
// calls `calendarConnected` when a connection started here completes.
Item {
    id: root

    // QML enumerations begin with a capital letter: Prominent and Compact.
    enum Style { Prominent, Compact }

    property int style: CalendarConnectionCTAView.Prominent
    property string source
    // The shared store when none is given.
    property QtObject calendarSelection: null
    readonly property bool isConnecting: prompt.isConnecting

    signal calendarConnected()

    implicitWidth: loader.implicitWidth
    implicitHeight: loader.implicitHeight
    // The widest a line of the prominent card may be: its own cap, and what a narrow list leaves.
    function lineWidth(natural, cap) {
        const room = root.width > 0 ? root.width - 48 : cap
        return Math.max(0, Math.min(natural, cap, room))
    }

    CalendarConnectionPrompt {
        id: prompt
        store: root.calendarSelection
        source: root.source
        onCalendarConnected: root.calendarConnected()
    }

    Component.onCompleted: if (visible) prompt.appeared()
    onVisibleChanged: if (visible) prompt.appeared()

    component ConnectButton: FilledPillButton {
        id: button
        objectName: "connectButton"
        pillStyle: PillStyles.filledStandard
        text: prompt.isConnecting ? "" : "Connect calendar"
        symbol: prompt.isConnecting ? "" : "link"
        symbolSize: 12
        symbolWeight: Font.DemiBold
        implicitWidth: prompt.isConnecting ? spinner.width + 16 + 2 * pillStyle.horizontalPadding
                                           : contentItem.implicitWidth + 2 * pillStyle.horizontalPadding
        onClicked: prompt.tap()

        Spinner {
            id: spinner
            objectName: "connectProgress"
            visible: prompt.isConnecting
            running: visible
            anchors.centerIn: parent
            width: 18
            height: 18
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: root.style === CalendarConnectionCTAView.Compact ? compact : prominent
    }

    Component {
        id: prominent
        Item {
            implicitWidth: card.implicitWidth
            implicitHeight: card.implicitHeight
            Card {
                id: card
                objectName: "prominentCard"
                padding: 24
                anchors.horizontalCenter: parent.horizontalCenter
                Column {
                    spacing: 12
                    Icon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: "calendar.badge.plus"
                        size: 32
                        color: Color.forest
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Connect Your Calendar"
                        font: BrandFont.sans(17, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        objectName: "prominentText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.lineWidth(implicitWidth, 360)
                        text: "Link your Google Calendar to see upcoming meetings and automatically attach context to recordings."
                        font: BrandFont.sans(14)
                        color: Color.inkSubtle
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    ConnectButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Text {
                        objectName: "connectErrorText"
                        visible: prompt.connectError.length > 0
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.lineWidth(implicitWidth, 300)
                        text: prompt.connectError
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12)
                        color: Color.critical
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
            }
        }
    }

    Component {
        id: compact
        Rectangle {
            objectName: "compactRow"
            implicitWidth: row.implicitWidth + 36
            implicitHeight: row.implicitHeight + 26
            radius: 14
            color: Color.paperRaised
            border.color: Color.hairline
            border.width: 1
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                anchors.topMargin: 13
                anchors.bottomMargin: 13
                spacing: 12
                Icon {
                    symbol: "calendar.badge.plus"
                    size: 17
                    color: Color.forest
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: "Connect your calendar"
                        font: BrandFont.sans(15, Font.DemiBold)
                        color: Color.ink
                    }
                    Text {
                        width: parent.width
                        text: "See upcoming meetings and add context to recordings."
                        font: BrandFont.sans(13)
                        color: Color.inkSubtle
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
                ConnectButton {}
            }
        }
    }
}
