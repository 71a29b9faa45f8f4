import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The calendar card: whether a working Google Calendar connection exists and, with the picker
// open, each account with the calendars that meetings come from.
RowCard {
    id: root
    objectName: "calendarCard"
    required property ProfileSettingsModel model
    // The scrolling area the card lies in: an account's calendars are made once its row comes
    // within a screen of the visible part (all of them without one).
    property Flickable viewport: null
    readonly property var connected: model.calendarConnected
    // The accounts read once per change: each read of the model's list is a copy of all of it.
    readonly property var accounts: model.calendarAccounts
    readonly property bool picker: model.showCalendarPicker
    property bool easingPicker: false
    onPickerChanged: {
        easingPicker = true
        easingEnd.restart()
    }
    Timer {
        id: easingEnd
        interval: 150
        onTriggered: root.easingPicker = false
    }

    Item {
        objectName: "calendarChecking"
        visible: root.connected === undefined || root.connected === null
        width: root.width
        height: visible ? 48 : 0
        Spinner { anchors.centerIn: parent; width: 16; height: 16 }
    }

    RowLayout {
        objectName: "calendarHeader"
        visible: root.connected === true || root.connected === false
        x: 18
        width: root.width - 36
        height: visible ? implicitHeight + 26 : 0
        spacing: 10
        Icon {
            symbol: root.connected === true ? "checkmark.circle.fill" : "calendar.badge.exclamationmark"
            color: root.connected === true ? Color.success : Color.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: qsTr("Google Calendar")
                font: BrandFont.sans(15, Font.DemiBold)
                color: Color.ink
            }
            Text {
                objectName: "calendarSubtitle"
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: root.connected === true ? root.model.calendarSubtitle : qsTr("No working calendar connection.")
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        OutlinePillButton {
            objectName: "calendarAddAccount"
            visible: root.connected === true
            pillStyle: PillStyles.outlineCompact
            text: qsTr("Add account…")
            onClicked: root.model.connectCalendar()
        }
        OutlinePillButton {
            id: calendarManage
            objectName: "calendarManage"
            pillStyle: PillStyles.outlineCompact
            text: root.picker ? qsTr("Done")
                  : root.connected === true ? qsTr("Manage calendars") : qsTr("Manage accounts")
            onClicked: root.model.toggleCalendarPicker()
            implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
            // The chevron follows the text and turns over while the picker is open.
            contentItem: Row {
                spacing: 4
                Text {
                    id: manageText
                    height: calendarManage.availableHeight
                    verticalAlignment: Text.AlignVCenter
                    text: calendarManage.text
                    textFormat: Text.PlainText
                    font: BrandFont.sans(calendarManage.pillStyle.fontSize, calendarManage.pillStyle.weight)
                    color: PillStyles.outlineForeground(calendarManage.pillStyle, calendarManage.down)
                }
                Icon {
                    objectName: "calendarManageChevron"
                    visible: root.connected === true
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.down"
                    size: 9
                    font.weight: Font.DemiBold
                    rotation: root.picker ? 180 : 0
                    color: manageText.color
                }
            }
        }
        FilledPillButton {
            objectName: "calendarConnect"
            visible: root.connected === false
            pillStyle: PillStyles.filledCompact
            text: qsTr("Connect calendar…")
            onClicked: root.model.connectCalendar()
        }
    }

    RowDivider {
        visible: calendarPicker.visible
    }

    Item {
        id: calendarPicker
        objectName: "calendarPicker"
        readonly property bool onlyStatus: root.model.calendarStatus.length > 0 && root.accounts.length === 0
        readonly property bool loadingStatus: root.model.calendarStatus.startsWith("Loading")
        readonly property bool open: root.picker && (root.connected === true || root.connected === false)
        // Shown while any of it is: a closing picker stays until it has folded away.
        visible: height > 0
        width: root.width
        height: open ? (onlyStatus ? statusOnly.implicitHeight + 40 : accountsColumn.implicitHeight + 36) : 0
        clip: true
        // Opening and closing ease over 0.15 s; what loads into an open picker, or a check that
        // hides it, changes it at once.
        Behavior on height {
            enabled: root.easingPicker
            NumberAnimation { duration: 150; easing.type: Easing.InOutQuad }
        }

        RowLayout {
            id: statusOnly
            visible: calendarPicker.onlyStatus
            anchors.centerIn: parent
            spacing: 8
            Spinner {
                visible: calendarPicker.loadingStatus
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            Text {
                objectName: "calendarPickerStatus"
                text: root.model.calendarStatus
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: calendarPicker.loadingStatus ? Color.inkSubtle : Color.critical
            }
        }

        ColumnLayout {
            id: accountsColumn
            visible: !calendarPicker.onlyStatus
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 12

            // Rows exist only while the picker shows: a closed picker costs nothing to open the
            // sheet with.
            Repeater {
                model: calendarPicker.visible ? root.accounts : []
                delegate: AccountRow {
                    required property int index
                    settings: root.model
                    tip: calendarTip
                    headerHeight: root.accountHeaderHeight
                    boxHeight: root.boxHeight
                    implicitHeight: root.rowHeight(modelData.calendarCount)
                    // Where the row lies in the scrolling area, from the rows above it, which
                    // does not wait for the column to lay them out.
                    readonly property real contentTop: root.contentTop + calendarPicker.y + accountsColumn.y
                        + (root.accountTops[index] || 0)
                    inView: {
                        const v = root.viewport
                        if (!v)
                            return true
                        return contentTop < v.contentY + 2 * v.height && contentTop + height > v.contentY - v.height / 2
                    }
                }
            }
            Text {
                objectName: "calendarPickerError"
                visible: root.model.calendarStatus.length > 0 && !calendarPicker.loadingStatus
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: root.model.calendarStatus
                font: BrandFont.sans(13)
                color: Color.critical
            }
            Text {
                objectName: "calendarPickerHint"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("Meetings come from the checked calendars. Nothing checked means that account's main calendar. Up to 10 per account.")
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
    }

    // The header of an account row: its two lines, or the avatar, with 10 above and below.
    readonly property real accountHeaderHeight: Math.ceil(Math.max(26, emailMetrics.height + 1 + statusMetrics.height)) + 20
    FontMetrics { id: emailMetrics; font: BrandFont.sans(14, Font.DemiBold) }
    FontMetrics { id: statusMetrics; font: BrandFont.sans(12) }
    // The top of each account row in the accounts column, from the calendars of those above.
    readonly property var accountTops: {
        const tops = []
        let top = 0
        for (const account of accounts) {
            tops.push(top)
            top += rowHeight(account.calendarCount) + accountsColumn.spacing
        }
        return tops
    }
    function rowHeight(calendarCount) {
        const rows = Math.ceil(calendarCount / 2)
        return accountHeaderHeight + (rows > 0 ? rows * (boxHeight + 6) - 6 + 24 : 0)
    }
    readonly property int boxHeight: 22
    // Where the card lies in the scrolling area; followed while the page above it moves.
    readonly property real contentTop: {
        y
        parent ? parent.y : 0
        return viewport && viewport.contentItem ? mapToItem(viewport.contentItem, 0, 0).y : 0
    }

    // One tooltip for every calendar's box: the full name of the one under the pointer.
    Controls.ToolTip {
        id: calendarTip
        objectName: "calendarTip"
        delay: 600
        // It shows a calendar's own name, which the style's text item would read as markup.
        Component.onCompleted: contentItem.textFormat = Text.PlainText
    }

    // One account: its header, then its calendars in two columns. The boxes are light items
    // laid out by hand, as an account may hold a hundred of them.
    component AccountRow: Rectangle {
        id: account
        required property var modelData
        required property ProfileSettingsModel settings
        required property Controls.ToolTip tip
        required property real headerHeight
        required property int boxHeight
        // Within reach of the visible part: the calendars are made the first time it is.
        property bool inView: true
        property bool calendarsMade: false
        onInViewChanged: if (inView) calendarsMade = true
        Component.onCompleted: if (inView) calendarsMade = true
        // Asked for once the row shows them; the same list for this showing of the accounts.
        readonly property var calendars: calendarsMade ? settings.calendarsOf(modelData.id) : []
        readonly property real columnWidth: (width - 24 - 12) / 2
        objectName: "calendarAccount_" + modelData.email
        Layout.fillWidth: true
        radius: 10
        color: Color.paperRaised
        clip: true
        // The outline, drawn over the header's fill.
        Rectangle {
            z: 1
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.color: Color.hairline
        }

        Rectangle {
            id: header
            width: parent.width
            height: account.headerHeight
            radius: 10
            color: Color.paperSunken
            // Square at the bottom, where the calendars follow.
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: parent.radius
                color: parent.color
            }
            Rectangle {
                id: avatar
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                radius: 13
                color: Color.forestTint
                Text {
                    anchors.centerIn: parent
                    text: account.modelData.initial
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12, Font.Bold)
                    color: Color.forest
                }
            }
            Column {
                id: titleColumn
                x: avatar.x + avatar.width + 10
                width: Math.max(0, actions.x - 8 - x)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Row {
                    spacing: 6
                    width: parent.width
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - (signIn.visible ? signIn.width + 6 : 0))
                        text: account.modelData.email
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        font: BrandFont.sans(14, Font.DemiBold)
                        color: Color.ink
                    }
                    SettingsBadge {
                        id: signIn
                        objectName: "calendarSignInBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: account.modelData.source === "login"
                        text: qsTr("Sign-in")
                    }
                }
                Text {
                    objectName: "calendarAccountStatus"
                    width: parent.width
                    elide: Text.ElideRight
                    text: account.settings.calendarSelection, account.settings.calendarStatusLine(account.modelData.id)
                    textFormat: Text.PlainText
                    font: BrandFont.sans(12)
                    color: account.modelData.reachable ? Color.inkSubtle : Color.warning
                }
            }
            Row {
                id: actions
                x: parent.width - 12 - width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                // Made only for an account Google no longer accepts: most rows never need it.
                Loader {
                    active: !account.modelData.reachable
                    visible: active
                    sourceComponent: OutlinePillButton {
                        objectName: "calendarReconnect"
                        pillStyle: PillStyles.outlineCompact
                        text: qsTr("Reconnect…")
                        onClicked: account.settings.connectCalendar()
                    }
                }
                Text {
                    objectName: "calendarDisconnect"
                    visible: account.modelData.source === "dedicated"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Disconnect")
                    font: BrandFont.sans(12, Font.DemiBold)
                    color: Color.inkSubtle
                    TapHandler { onTapped: account.settings.disconnectCalendarAccount(account.modelData.id) }
                }
            }
        }

        // The calendars in two columns. One pair of handlers for all of them finds the box
        // under the pointer: a box itself is only drawn.
        Item {
            id: grid
            y: header.height
            width: parent.width
            height: parent.height - y
            function boxAt(point) {
                const column = point.x < 12 + account.columnWidth + 6 ? 0 : 1
                const row = Math.floor((point.y - 12) / (account.boxHeight + 6))
                const index = row * 2 + column
                const inside = point.y - 12 - row * (account.boxHeight + 6) < account.boxHeight
                return row >= 0 && inside && index < boxes.count ? boxes.itemAt(index) : null
            }
            Repeater {
                id: boxes
                model: account.calendars
                delegate: CalendarBox {
                    required property int index
                    settings: account.settings
                    accountId: account.modelData.id
                    x: 12 + (index % 2) * (account.columnWidth + 12)
                    y: 12 + Math.floor(index / 2) * (account.boxHeight + 6)
                    width: account.columnWidth
                    height: account.boxHeight
                }
            }
            TapHandler {
                onTapped: (eventPoint) => {
                    const box = grid.boxAt(eventPoint.position)
                    if (box)
                        account.settings.toggleCalendar(account.modelData.id, box.modelData.id)
                }
            }
            HoverHandler {
                id: hover
                property Item box: hovered ? grid.boxAt(point.position) : null
                onBoxChanged: {
                    if (box) {
                        account.tip.parent = box
                        account.tip.text = box.modelData.summary
                        account.tip.open()
                    } else if (account.tip.parent && account.tip.parent.parent === boxes.parent) {
                        account.tip.close()
                    }
                }
            }
        }
    }

    // A calendar's box, ticked as the store holds it. A click (taken by its account's grid) asks
    // the store to change it, whatever the box would become.
    component CalendarBox: Item {
        id: box
        required property var modelData
        required property ProfileSettingsModel settings
        required property string accountId
        readonly property bool checked: settings.calendarSelection, settings.isCalendarSelected(accountId, modelData.id)
        objectName: "calendar_" + modelData.id

        Rectangle {
            id: indicator
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 4
            color: box.checked ? Color.forest : Color.paperRaised
            border.color: box.checked ? Color.forest : Color.hairlineStrong
            Icon {
                anchors.centerIn: parent
                visible: box.checked
                symbol: "checkmark"
                size: 10
                font.weight: Font.Bold
                color: Color.paperRaised
            }
        }
        Text {
            id: name
            x: indicator.width + 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, box.width - x - (main.visible ? main.width + 6 : 0))
            text: box.modelData.summary
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font: BrandFont.sans(14)
            color: Color.inkSoft
        }
        SettingsBadge {
            id: main
            x: name.x + name.width + 6
            anchors.verticalCenter: parent.verticalCenter
            visible: box.modelData.primary
            text: qsTr("Main")
        }
    }

    // The small label of the sign-in account and of a main calendar.
    component SettingsBadge: Rectangle {
        property alias text: label.text
        implicitWidth: label.implicitWidth + 16
        implicitHeight: 20
        radius: 10
        color: Color.sand
        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            font: BrandFont.sans(11, Font.DemiBold)
            color: Color.inkMuted
        }
    }
}
