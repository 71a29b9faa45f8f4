import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The meeting's transcript: its timed segments with speaker and time, a click on one seeks the
// shared player there; without segments, the plain transcript text.
ColumnLayout {
    id: root
    property var segments: []
    property string transcript
    property AudioPlayerViewModel audioPlayer: null
    spacing: 10

    Text {
        objectName: "transcriptEmpty"
        visible: root.segments.length === 0 && root.transcript.length === 0
        text: qsTr("No transcript for this meeting.")
        font: BrandFont.sans(14)
        color: Color.inkFaint
    }
    TextEdit {
        objectName: "transcriptText"
        visible: root.segments.length === 0 && root.transcript.length > 0
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        text: root.transcript
        font: BrandFont.sans(15)
        color: Color.inkSoft
        selectionColor: Color.forestTint
    }
    Repeater {
        model: root.segments
        delegate: Controls.AbstractButton {
            id: segment
            objectName: "transcriptSegment"
            required property var modelData
            Layout.fillWidth: true
            hoverEnabled: true
            onClicked: if (root.audioPlayer) root.audioPlayer.seek(modelData.start)
            background: Rectangle { radius: 6; color: segment.hovered ? Color.paperSunken : "transparent" }
            contentItem: RowLayout {
                spacing: 12
                Text {
                    text: segment.modelData.time
                    font: BrandFont.sans(12)
                    color: Color.inkFaint
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 44
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text {
                        text: segment.modelData.speaker
                        textFormat: Text.PlainText
                        font: BrandFont.sans(12, Font.DemiBold)
                        color: Color.inkMuted
                    }
                    Text {
                        Layout.fillWidth: true
                        text: segment.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.sans(15)
                        color: Color.inkSoft
                    }
                }
            }
        }
    }
}
