import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The live brief beside the page: what the meeting seems to be (and the user's choice of it),
// the headline, what matters now, the summary so far and the tracked lists. Everything shown
// comes from `model`; the only thing it does is hand the user's type or role choice back.
Rectangle {
    id: root
    objectName: "liveBriefPane"
    required property LiveRecording recording
    required property LiveBriefModel model
    property bool scrolls: true
    property bool showTracked: true
    signal closeRequested()

    color: Color.paperRaised
    radius: 14
    border.color: Color.hairline
    clip: true

    component SectionLabel: Text {
        textFormat: Text.PlainText
        font: BrandFont.sans(11, Font.Bold)
        Component.onCompleted: font.letterSpacing = 0.6
        color: Color.inkFaint
    }
    // A list whose rows fade in and out as a new brief brings or drops them, and slide to their
    // new places, over 0.25 s easing in and out; rows that stay keep their delegates. Transitions
    // run only on a change of the rows.
    component FadingRows: ListView {
        width: parent ? parent.width : 0
        height: contentHeight
        interactive: false
        boundsBehavior: Flickable.StopAtBounds
        add: Transition {
            objectName: "rowsAdd"
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.InOutQuad }
        }
        remove: Transition {
            objectName: "rowsRemove"
            NumberAnimation { property: "opacity"; to: 0; duration: 250; easing.type: Easing.InOutQuad }
        }
        displaced: Transition {
            objectName: "rowsDisplaced"
            NumberAnimation { properties: "x,y"; duration: 250; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "opacity"; to: 1; duration: 250; easing.type: Easing.InOutQuad }
        }
    }
    // A section that fades in and out with the brief's changes, over the same ease.
    component FadingSection: Column {
        property bool shown
        width: parent ? parent.width : 0
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
    component Bullet: Row {
        property string entry
        spacing: 7
        width: ListView.view ? ListView.view.width : parent ? parent.width : 0
        Text { text: "·"; font: BrandFont.sans(14, Font.Bold); color: Color.inkFaint }
        Text {
            width: parent.width - 14
            text: parent.entry
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.08
            font: BrandFont.sans(13)
            color: Color.inkMuted
        }
    }

    Column {
        anchors.fill: parent
        spacing: 0

        Item {
            id: header
            width: parent.width
            height: Math.max(chip.height, 22) + 24
            Text {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("LIVE BRIEF")
                font: BrandFont.sans(11, Font.Bold)
                Component.onCompleted: font.letterSpacing = 0.8
                color: Color.inkSubtle
            }
            Controls.AbstractButton {
                id: chip
                objectName: "meetingTypeChip"
                anchors { right: closeButton.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                height: 24
                // From the text's natural width, so the row inside never feeds back into it.
                width: Math.min(chipLabel.implicitWidth + 5 + 8 + 18, header.width - 150)
                enabled: root.scrolls
                hoverEnabled: true
                BrandToolTip {
                    visible: parent.hovered && root.scrolls
                    text: root.model.locked ? qsTr("Meeting type. Click to change it.")
                                            : qsTr("Still deciding the meeting type. Click to set it.")
                }
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: Color.paperSunken
                        border.color: Color.hairline
                        border.width: chipShape.visible ? 0 : 1
                    }
                    // A dashed edge while the type is only proposed.
                    Canvas {
                        id: chipShape
                        objectName: "dashedChipBorder"
                        anchors.fill: parent
                        visible: !root.model.locked && root.model.hasType
                        onWidthChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = Color.hairline
                            ctx.lineWidth = 1
                            ctx.setLineDash([3, 2])
                            ctx.beginPath()
                            ctx.roundedRect(0.5, 0.5, width - 1, height - 1, height / 2 - 0.5, height / 2 - 0.5)
                            ctx.stroke()
                        }
                    }
                }
                contentItem: Item {
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 5
                        Text {
                            id: chipLabel
                            objectName: "meetingTypeChipText"
                            width: Math.min(implicitWidth, chip.width - 31)
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            text: root.model.chipText
                            textFormat: Text.PlainText
                            font: BrandFont.sans(12, Font.Medium)
                            color: root.model.hasType ? Color.inkSoft : Color.inkFaint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Icon { symbol: "chevron.down"; size: 8; font.bold: true; color: Color.inkFaint
                               anchors.verticalCenter: parent.verticalCenter }
                    }
                }
                onClicked: { typeMenu.parent = chip; typeMenu.x = chip.width - 232; typeMenu.y = chip.height + 4; typeMenu.open() }
            }
            Controls.AbstractButton {
                id: closeButton
                objectName: "briefCloseButton"
                anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
                width: 22; height: 22
                hoverEnabled: true
                contentItem: Icon { symbol: "xmark"; size: 10; font.bold: true; color: Color.inkSubtle }
                BrandToolTip {
                    visible: parent.hovered
                    text: qsTr("Hide the brief")
                }
                onClicked: root.closeRequested()
            }
        }

        RowDivider {}

        Controls.ScrollView {
            id: scroller
            objectName: "briefContent"
            width: parent.width
            height: parent.height - header.height - footer.height - 2
            contentWidth: availableWidth
            enabled: root.scrolls
            clip: true
            Controls.ScrollBar.vertical.policy: root.scrolls ? Controls.ScrollBar.AsNeeded : Controls.ScrollBar.AlwaysOff

            Column {
                id: content
                x: 18
                width: scroller.availableWidth - 36
                topPadding: 16
                bottomPadding: 16
                spacing: 18

                Column {
                    objectName: "briefPlaceholder"
                    visible: !root.model.hasBrief
                    width: parent.width
                    topPadding: 6
                    spacing: 8
                    Text {
                        objectName: "briefPlaceholderTitle"
                        text: root.model.isRefreshing ? qsTr("Reading the conversation…") : qsTr("Listening.")
                        textFormat: Text.PlainText
                        font: BrandFont.sans(14); color: Color.inkMuted
                    }
                    Text {
                        width: parent.width
                        text: qsTr("The brief appears after the first exchange and updates as the conversation moves.")
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(13); color: Color.inkSubtle
                    }
                    Text {
                        objectName: "briefError"
                        visible: root.model.hasError
                        width: parent.width
                        topPadding: 4
                        text: root.model.lastError
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(12); color: Color.amber
                    }
                }

                Text {
                    objectName: "briefHeadline"
                    opacity: root.model.hasBrief && root.model.headline.length > 0 ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
                    width: parent.width
                    text: root.model.headline
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeight: 1.1
                    font: BrandFont.serif(17); color: Color.ink
                }

                FadingSection {
                    objectName: "briefNow"
                    shown: root.model.hasBrief && root.model.nowItems.length > 0
                    spacing: 10
                    SectionLabel { text: qsTr("Now").toUpperCase() }
                    FadingRows {
                        objectName: "briefNowRows"
                        spacing: 10
                        model: root.model.nowRows
                        delegate: Rectangle {
                            required property var modelData
                            width: content.width
                            height: nowRow.implicitHeight + 16
                            radius: 10
                            color: Qt.rgba(Color.forestTint.r, Color.forestTint.g, Color.forestTint.b, 0.55)
                            Row {
                                id: nowRow
                                x: 10; y: 8
                                width: parent.width - 20
                                spacing: 9
                                Icon { width: 16; height: 20; symbol: modelData.symbol; size: 12; color: Color.forest }
                                Column {
                                    width: parent.width - 25
                                    spacing: 2
                                    Text {
                                        width: parent.width
                                        text: modelData.text
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: BrandFont.sans(14, Font.Medium); color: Color.ink
                                    }
                                    Text {
                                        visible: modelData.why.length > 0
                                        width: parent.width
                                        text: modelData.why
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: BrandFont.sans(12); color: Color.inkSubtle
                                    }
                                }
                            }
                        }
                    }
                }

                FadingSection {
                    objectName: "briefSoFar"
                    shown: root.model.hasBrief && root.model.summary.length > 0
                    spacing: 6
                    SectionLabel { text: qsTr("So far").toUpperCase() }
                    FadingRows {
                        objectName: "briefSoFarRows"
                        spacing: 6
                        model: root.model.summaryRows
                        delegate: Bullet { required property var modelData; entry: modelData.text }
                    }
                }

                FadingSection {
                    objectName: "briefTracked"
                    shown: root.model.hasBrief && root.model.trackedGroups.length > 0
                    spacing: 8
                    Controls.AbstractButton {
                        objectName: "trackedToggle"
                        width: trackedHeader.implicitWidth
                        height: trackedHeader.implicitHeight
                        contentItem: Row {
                            id: trackedHeader
                            spacing: 5
                            SectionLabel { text: qsTr("Tracked").toUpperCase() }
                            Icon { symbol: root.showTracked ? "chevron.down" : "chevron.right"; size: 8
                                   font.bold: true; color: Color.inkFaint; anchors.verticalCenter: parent.verticalCenter }
                        }
                        onClicked: root.showTracked = !root.showTracked
                    }
                    // Folds and unfolds in 0.2 s, easing in and out.
                    Item {
                        objectName: "trackedGroups"
                        property real openness: root.showTracked ? 1 : 0
                        Behavior on openness { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                        visible: openness > 0
                        clip: openness < 1
                        width: parent.width
                        height: groups.contentHeight * openness
                        FadingRows {
                            id: groups
                            objectName: "briefTrackedGroupRows"
                            model: root.model.trackedRows
                            // A group's title, 2 above it and 8 more between groups, or one of
                            // its entries, 4 below what comes before it. Each row's height is its
                            // own text's, known as the row is made.
                            delegate: Item {
                                id: trackedRow
                                required property var modelData
                                readonly property bool isTitle: modelData.kind === "title"
                                readonly property real gap: isTitle ? (modelData.first ? 2 : 10) : 4
                                width: content.width
                                height: gap + (isTitle ? groupTitle.height : Math.max(dot.height, entry.height))
                                Text {
                                    id: groupTitle
                                    objectName: "trackedGroupTitle"
                                    visible: trackedRow.isTitle
                                    y: trackedRow.gap
                                    text: trackedRow.isTitle ? trackedRow.modelData.text : ""
                                    textFormat: Text.PlainText
                                    font: BrandFont.sans(12, Font.DemiBold)
                                    color: Color.inkSubtle
                                }
                                Text {
                                    id: dot
                                    visible: !trackedRow.isTitle
                                    y: trackedRow.gap
                                    text: "·"
                                    font: BrandFont.sans(14, Font.Bold)
                                    color: Color.inkFaint
                                }
                                Text {
                                    id: entry
                                    objectName: "trackedEntry"
                                    visible: !trackedRow.isTitle
                                    x: dot.width + 7
                                    y: trackedRow.gap
                                    width: parent.width - 14
                                    text: trackedRow.isTitle ? "" : trackedRow.modelData.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    lineHeight: 1.08
                                    font: BrandFont.sans(13)
                                    color: Color.inkMuted
                                }
                            }
                        }
                    }
                }
            }
        }

        RowDivider {}

        Row {
            id: footer
            objectName: "briefFooter"
            x: 16
            height: 34
            spacing: 6
            Spinner {
                visible: root.model.isRefreshing
                width: 10; height: 10
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "briefStatus"
                anchors.verticalCenter: parent.verticalCenter
                text: root.model.isRefreshing ? qsTr("Updating")
                      : isNaN(root.model.lastUpdated.getTime()) ? qsTr("No update yet") : qsTr("Updated")
                textFormat: Text.PlainText
                font: BrandFont.sans(11); color: Color.inkFaint
            }
            RelativeTimeLabel {
                objectName: "briefUpdatedAgo"
                textFormat: Text.PlainText
                visible: !root.model.isRefreshing && !isNaN(root.model.lastUpdated.getTime())
                anchors.verticalCenter: parent.verticalCenter
                since: root.model.lastUpdated
                font: BrandFont.sans(11); color: Color.inkFaint
            }
        }
    }

    component MenuRow: Controls.AbstractButton {
        id: menuRow
        property bool ticked
        property string label
        width: 220
        height: 28
        hoverEnabled: true
        background: Rectangle { radius: 6; color: menuRow.hovered ? Color.paperSunken : "transparent" }
        contentItem: Row {
            leftPadding: 8
            spacing: 6
            Icon { width: 14; symbol: "checkmark"; size: 12; visible: menuRow.ticked; color: Color.forest
                   anchors.verticalCenter: parent.verticalCenter }
            Item { width: 14; height: 1; visible: !menuRow.ticked }
            Text { textFormat: Text.PlainText; text: menuRow.label; font: BrandFont.sans(13); color: Color.ink; anchors.verticalCenter: parent.verticalCenter }
        }
    }

    // The meeting types, then the current type's roles under "Your role".
    Controls.Popup {
        id: typeMenu
        objectName: "meetingTypeMenu"
        padding: 6
        background: Rectangle { radius: 10; color: Color.paperRaised; border.color: Color.hairline }
        contentItem: Column {
            spacing: 0
            Repeater {
                model: root.model.menuTypes
                delegate: MenuRow {
                    required property var modelData
                    objectName: "typeItem_" + modelData.id
                    label: modelData.label
                    ticked: modelData.checked
                    onClicked: { typeMenu.close(); root.model.chooseType(root.recording, modelData.id) }
                }
            }
            Column {
                visible: root.model.menuRoles.length > 0
                topPadding: 6
                spacing: 0
                RowDivider { width: 220 }
                Text {
                    objectName: "yourRoleTitle"
                    leftPadding: 8; topPadding: 6; bottomPadding: 4
                    text: qsTr("Your role")
                    font: BrandFont.sans(11, Font.DemiBold); color: Color.inkSubtle
                }
                Repeater {
                    model: root.model.menuRoles
                    delegate: MenuRow {
                        required property var modelData
                        objectName: "roleItem_" + modelData.id
                        label: modelData.label
                        ticked: modelData.checked
                        onClicked: { typeMenu.close(); root.model.chooseRole(root.recording, modelData.id) }
                    }
                }
            }
        }
    }
}
