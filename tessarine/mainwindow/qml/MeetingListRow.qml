import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Templates as T
import Tessarine

// One saved meeting in its group's card: title (with the search's matches coloured), meta line,
// chapter counts, type tag and chevron. The list draws the card behind the rows; a row adds its
// hover fill, which takes the card's rounded corners where the card begins or ends.
T.AbstractButton {
    id: root
    property string title      // styled text
    property string meta
    property string type       // empty: no tag
    property int improve
    property int well
    property bool first
    property bool last
    // The list hands every row the same fonts instead of each row asking for its own.
    property font titleFont: BrandFont.sans(15, Font.DemiBold)
    property font metaFont: BrandFont.sans(13)
    signal deleteRequested()

    hoverEnabled: true
    implicitHeight: Math.max(titleLine.implicitHeight + 3 + metaLine.implicitHeight, trailing.implicitHeight) + 26
    clip: true

    contentItem: Item {
        // Past the row's edge where the card goes on (clipped there), so only the card's own
        // corners are rounded.
        Rectangle {
            objectName: "rowHover"
            visible: root.hovered
            x: 1
            y: root.first ? 1 : -20
            width: root.width - 2
            height: root.height + (root.first ? -1 : 20) + (root.last ? -1 : 20)
            radius: 13
            color: Color.paperSunken
        }
        Text {
            id: titleLine
            objectName: "rowTitle"
            x: 18
            y: Math.round((root.height - titleLine.implicitHeight - 3 - metaLine.implicitHeight) / 2)
            width: trailing.x - 14 - 12 - x
            text: root.title
            textFormat: Text.StyledText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.titleFont
            color: Color.inkSoft
        }
        Text {
            id: metaLine
            objectName: "rowMeta"
            x: 18
            y: titleLine.y + titleLine.implicitHeight + 3
            width: titleLine.width
            text: root.meta
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: root.metaFont
            color: Color.inkSubtle
        }
        Row {
            id: trailing
            x: root.width - 18 - width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 14
            // Most meetings have no coached chapters: their rows make no badges at all.
            Loader {
                active: root.improve + root.well >= 1
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Row {
                    objectName: "chapterCounts"
                    spacing: 10
                    HoverHandler { id: countsHover }
                    Controls.ToolTip.visible: countsHover.hovered
                    Controls.ToolTip.delay: 600
                    Controls.ToolTip.text: qsTr("Chapters with coaching: could improve and went well")
                    Badge { objectName: "improveBadge"; visible: root.improve >= 1; count: root.improve; tint: Color.amber }
                    Badge { objectName: "wellBadge"; visible: root.well >= 1; count: root.well; tint: Color.positive }
                }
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

    component Badge: Row {
        property int count
        property color tint
        spacing: 5
        anchors.verticalCenter: parent.verticalCenter
        Rectangle { width: 7; height: 7; radius: 3.5; color: parent.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { textFormat: Text.PlainText; text: parent.count; font: BrandFont.sans(12, Font.Bold); color: parent.tint }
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
