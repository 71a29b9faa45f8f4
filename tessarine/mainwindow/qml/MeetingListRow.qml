import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// One saved meeting in its group's card: title (with the search's matches coloured), meta line,
// chapter counts, type tag and chevron. The card is drawn row by row: the first row rounds its
// top corners, the last its bottom ones, and a hairline stands between rows.
T.AbstractButton {
    id: root
    property string title      // styled text
    property string meta
    property string type       // empty: no tag
    property int improve
    property int well
    property bool first
    property bool last
    signal deleteRequested()

    hoverEnabled: true
    implicitHeight: content.implicitHeight + 26
    clip: true

    // The card's piece: a rounded shape reaching past the row where the card goes on, clipped.
    background: Item {
        Rectangle {
            x: 0
            y: root.first ? 0 : -20
            width: root.width
            height: root.height + (root.first ? 0 : 20) + (root.last ? 0 : 20)
            radius: 14
            color: Color.paperRaised
            border.color: Color.hairline
            Rectangle {
                objectName: "rowHover"
                visible: root.hovered
                x: 1
                y: root.first ? 1 : 20
                width: parent.width - 2
                height: root.height - (root.first ? 1 : 0) - (root.last ? 1 : 0)
                radius: root.first || root.last ? 13 : 0
                color: Color.paperSunken
                // Square the corners on the side where the card goes on.
                Rectangle {
                    visible: root.first !== root.last
                    width: parent.width
                    height: parent.radius
                    y: root.first ? parent.height - height : 0
                    color: parent.color
                }
            }
        }
        Rectangle {
            visible: !root.first
            width: root.width
            height: 1
            color: Color.hairline
        }
    }

    contentItem: Item {
        Row {
            id: content
            x: 18
            width: root.width - 36
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            Column {
                id: texts
                spacing: 3
                width: content.width - trailing.width - 14 - 12
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "rowTitle"
                    width: parent.width
                    text: root.title
                    textFormat: Text.StyledText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: Color.inkSoft
                }
                Text {
                    objectName: "rowMeta"
                    width: parent.width
                    text: root.meta
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
            Row {
                id: trailing
                spacing: 14
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    objectName: "chapterCounts"
                    visible: root.improve + root.well >= 1
                    spacing: 10
                    anchors.verticalCenter: parent.verticalCenter
                    HoverHandler { id: countsHover }
                    Controls.ToolTip.visible: countsHover.hovered
                    Controls.ToolTip.delay: 600
                    Controls.ToolTip.text: qsTr("Chapters with coaching: could improve and went well")
                    Badge { objectName: "improveBadge"; visible: root.improve >= 1; count: root.improve; tint: Color.amber }
                    Badge { objectName: "wellBadge"; visible: root.well >= 1; count: root.well; tint: Color.positive }
                }
                TagPill {
                    objectName: "typeTag"
                    visible: root.type.length > 0
                    text: root.type
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "chevron.right"
                    size: 11
                    font.weight: Font.DemiBold
                    color: Color.inkFaint
                }
            }
        }
    }

    component Badge: Row {
        property int count
        property color tint
        spacing: 5
        anchors.verticalCenter: parent.verticalCenter
        Rectangle { width: 7; height: 7; radius: 3.5; color: parent.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { text: parent.count; font: BrandFont.sans(12, Font.Bold); color: parent.tint }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: {
            menu.active = true
            menu.item.popup()
        }
    }
    // Made the first time it is asked for: a menu in every row, made with the row, held the main
    // thread for a tenth of a second while the list first filled.
    Loader {
        id: menu
        active: false
        sourceComponent: Controls.Menu {
            parent: root
            Controls.MenuItem {
                objectName: "deleteMenuItem"
                text: qsTr("Delete")
                onTriggered: root.deleteRequested()
            }
        }
    }
}
