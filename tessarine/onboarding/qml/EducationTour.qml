import QtQuick
import QtQuick.Templates as T
import Tessarine

// The waiting step's tour: three cards about the chosen path while the research runs; once it
// is done, a banner and the last card lead on to the profile.
Column {
    id: root
    required property var cards
    property bool ready: false
    // The action word of each card, from the model.
    required property var actionFor
    property int index: 0
    signal reveal()
    spacing: 14

    T.AbstractButton {
        objectName: "readyBanner"
        visible: root.ready
        width: root.width
        padding: 16
        implicitHeight: bannerRow.implicitHeight + topPadding + bottomPadding
        onClicked: root.reveal()
        background: Rectangle { radius: 14; color: Color.forestTint }
        contentItem: Item {
            implicitHeight: bannerRow.implicitHeight
            // The arrow keeps to the trailing edge; the texts take what is left between.
            Row {
                id: bannerRow
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Rectangle {
                    id: bannerCheck
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36; height: 36; radius: 18
                    color: Color.forest
                    Icon { anchors.centerIn: parent; symbol: "checkmark"; size: 15; font.weight: Font.Bold; color: "white" }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    width: bannerRow.width - bannerCheck.width - bannerArrow.width - 2 * bannerRow.spacing
                    Text { objectName: "readyBannerTitle"; width: parent.width; wrapMode: Text.Wrap; text: "Homework's done — your profile is ready"; font: BrandFont.sans(17, Font.DemiBold); color: Color.forest }
                    Text { width: parent.width; wrapMode: Text.Wrap; text: "See what I found about you"; font: BrandFont.sans(15); color: Color.inkMuted }
                }
                Icon { id: bannerArrow; objectName: "readyBannerArrow"; anchors.verticalCenter: parent.verticalCenter; symbol: "arrow.right"; size: 14; font.weight: Font.DemiBold; color: Color.forest }
            }
        }
    }
    Text {
        visible: !root.ready
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "Still researching — a quick tour while we wait"
        font: BrandFont.sans(15)
        color: Color.inkSubtle
    }

    T.AbstractButton {
        id: card
        objectName: "tourCard"
        width: root.width
        readonly property var current: root.cards[root.index]
        implicitHeight: cardColumn.implicitHeight + 44
        onClicked: {
            if (root.index === 2 && root.ready) root.reveal()
            else root.index = (root.index + 1) % 3
        }
        background: Rectangle { radius: 14; color: Color.paperRaised; border.color: Color.hairline }
        contentItem: Item {
            Column {
                id: cardColumn
                x: 22; y: 22
                width: card.width - 44
                spacing: 18
                Column {
                    width: parent.width
                    spacing: 14
                    Row {
                        width: parent.width
                        spacing: 12
                        IconTile { id: tourTile; symbol: card.current.symbol; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            width: parent.width - tourTile.width - parent.spacing
                            spacing: 3
                            anchors.verticalCenter: parent.verticalCenter
                            PageEyebrow { label: card.current.eyebrow }
                            Text {
                                objectName: "tourTitle"
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: card.current.title
                                textFormat: Text.PlainText
                                font: BrandFont.sans(17, Font.DemiBold)
                                color: Color.ink
                            }
                        }
                    }
                    Text {
                        objectName: "tourBody"
                        width: parent.width
                        text: card.current.body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15)
                        color: Color.inkSubtle
                        lineHeight: 1.15
                    }
                }
                Item {
                    width: parent.width
                    height: 20
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        Repeater {
                            model: 3
                            Rectangle {
                                required property int index
                                width: index === root.index ? 20 : 7
                                height: 6
                                radius: 3
                                color: index === root.index ? Color.forest : Color.sandDeep
                            }
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            objectName: "tourAction"
                            text: root.actionFor(root.index, root.ready)
                            textFormat: Text.PlainText
                            font: BrandFont.sans(15, Font.DemiBold)
                            color: Color.forest
                        }
                        Icon { symbol: "chevron.right"; size: 13; font.weight: Font.Bold; color: Color.forest; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
            }
        }
        Behavior on implicitHeight { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    }

    Text {
        objectName: "tourNote"
        visible: !root.ready
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: "I'll let you know right here the moment it's done."
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }
}
