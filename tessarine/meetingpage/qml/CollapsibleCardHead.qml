import QtQuick
import QtQuick.Layouts
import Tessarine

// The header row of the summary and transcript cards: one click target that opens or closes the
// card, except its copy button, which only copies.
Rectangle {
    id: root
    property string icon
    property string title
    property string subtitle
    property bool isOpen: false
    property string copyLabel
    signal copy()
    signal toggle()
    // Follows isOpen over the body's 0.15 s ease-in-out.
    property real openness: isOpen ? 1 : 0
    Behavior on openness { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

    implicitHeight: row.implicitHeight + 32
    radius: 16
    color: Color.paperRaised
    border.width: 1
    border.color: Color.hairline

    TapHandler { onTapped: root.toggle() }
    HoverHandler { cursorShape: Qt.PointingHandCursor }

    RowLayout {
        id: row
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 40
        spacing: 12
        IconTile { symbol: root.icon }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text { Layout.fillWidth: true; text: root.title; textFormat: Text.PlainText; elide: Text.ElideRight; font: MeetingPageStyle.display(20); color: Color.ink }
            Text {
                objectName: "cardSubtitle"
                Layout.fillWidth: true
                text: root.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
        // A button takes its own clicks, so the header's tap never sees them.
        OutlinePillButton {
            objectName: "cardCopy"
            text: root.copyLabel
            onClicked: root.copy()
        }
        // The chevron changes with the body's 0.15 s: the old one fades out as the new one comes in.
        Item {
            Layout.preferredWidth: 14
            implicitHeight: chevron.implicitHeight
            Text {
                id: chevron
                objectName: "cardChevron"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.isOpen ? "\u25BE" : "\u203A"
                opacity: root.isOpen ? root.openness : 1 - root.openness
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.isOpen ? "\u203A" : "\u25BE"
                opacity: 1 - chevron.opacity
                visible: opacity > 0
                textFormat: Text.PlainText
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
        }
    }
}
