import QtQuick
import QtQuick.Templates as T
import Tessarine

// Moments of the user's meetings: each row's label opens the meeting, its words follow as a
// quotation. (The recording player of a row joins when the meeting pages bring theirs.)
CoachingCard {
    id: root
    property var meetings: []
    signal selected(var selection)

    Repeater {
        model: root.meetings
        Rectangle {
            id: entry
            objectName: "meetingRow"
            required property var modelData
            width: parent ? parent.width : 0
            implicitHeight: rows.implicitHeight + 24
            radius: 10
            color: Color.paperSunken
            border.color: Color.hairline
            border.width: 1

            Column {
                id: rows
                x: 12
                y: 12
                width: entry.width - 24
                spacing: 8

                T.AbstractButton {
                    objectName: "meetingHeader"
                    width: parent.width
                    implicitHeight: header.implicitHeight
                    onClicked: {
                        const destination = ReferenceCardRules.meetingDestination(entry.modelData.meetingId)
                        if (destination !== undefined && destination !== null)
                            root.selected(destination)
                    }
                    contentItem: Row {
                        id: header
                        spacing: 8
                        Icon {
                            symbol: "calendar"
                            size: 13
                            color: Color.inkSubtle
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            width: header.width - 13 - 10 - 24
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(14, Font.DemiBold)
                            color: Color.forest
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Icon {
                            symbol: "chevron.right"
                            size: 10
                            font.weight: Font.DemiBold
                            color: Color.inkFaint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                Text {
                    objectName: "meetingExcerpt"
                    visible: entry.modelData.excerpt !== undefined && entry.modelData.excerpt !== null
                    width: parent.width
                    text: "\u201C" + (entry.modelData.excerpt || "") + "\u201D"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.serifItalic(14)
                    color: Color.inkMuted
                    lineHeightMode: Text.FixedHeight
                    lineHeight: Math.ceil(excerptMetrics.height) + 2
                    FontMetrics { id: excerptMetrics; font: BrandFont.serifItalic(14) }
                }
            }
        }
    }
}
