import QtQuick
import QtQuick.Templates as T
import Tessarine

// The card of the recording in progress above the groups: "Recording…" with a red dot while it
// records (a click opens the live page), "Processing…" with the status line while it is finished.
T.AbstractButton {
    id: root
    required property MeetingsListPage listPage

    implicitHeight: column.implicitHeight + 28
    onClicked: listPage.openInProgress()

    background: Rectangle {
        radius: 14
        color: Color.paperRaised
        border.color: Color.hairline
    }
    contentItem: Item {
        Column {
            id: column
            x: 18
            width: root.width - 36
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Row {
                spacing: 8
                Rectangle {
                    objectName: "inProgressDot"
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: root.listPage.isRecording ? Color.critical : Color.inkSubtle
                }
                Text {
                    objectName: "inProgressTitle"
                    text: root.listPage.isRecording ? qsTr("Recording…") : qsTr("Processing…")
                    textFormat: Text.PlainText
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: Color.ink
                }
            }
            Row {
                spacing: 6
                width: parent.width
                Text {
                    id: startLine
                    objectName: "inProgressStart"
                    visible: text.length > 0
                    text: root.listPage.inProgressStart
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
                Text {
                    objectName: "inProgressStatus"
                    visible: text.length > 0
                    // A long status is cut at the card's edge rather than running past it.
                    width: Math.min(implicitWidth, parent.width - (startLine.visible ? startLine.implicitWidth + 6 : 0))
                    text: root.listPage.inProgressStatus
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
        }
    }
}
