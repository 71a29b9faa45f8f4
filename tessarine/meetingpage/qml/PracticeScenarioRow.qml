import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// One practice scenario: its head (title, description, role line, sessions, Details, Practice)
// and, while open, what the character opens with, the brief and what the user is judged on.
Rectangle {
    id: root
    objectName: "practiceScenario"
    // The scenario's row values (title, description, roleLine, opening, brief, criteria...).
    required property var scenario
    required property int index
    property bool isOpen: false
    property bool isCopied: false
    property bool isStarting: false
    property bool anyStarting: false
    property bool hasFailed: false
    property string sessionText
    // Another meeting's page: an open panel closes at once, without folding.
    property int epoch: 0
    onEpochChanged: detailsPanel.settle()
    signal toggleDetails()
    signal copyBrief()
    signal practice()

    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: Color.paperRaised
    border.width: 1
    border.color: isOpen ? Color.mintDeep : Color.hairline

    ColumnLayout {
        id: column
        x: 18; y: 16
        width: parent.width - 36
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            IconTile { symbol: "mic" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text { objectName: "practiceTitle"; Layout.fillWidth: true; text: root.scenario.title; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: BrandFont.sans(15, Font.Bold); color: Color.ink }
                Text {
                    Layout.fillWidth: true
                    text: root.scenario.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: root.isOpen ? 100000 : 2
                    lineHeight: 1.5 / 1.424
                    font: BrandFont.sans(14)
                    color: Color.inkMuted
                }
                Text { objectName: "practiceRoleLine"; Layout.fillWidth: true; text: root.scenario.roleLine; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: BrandFont.sans(12); color: Color.inkSubtle }
                Text {
                    objectName: "practiceFailed"
                    visible: root.hasFailed
                    text: qsTr("Could not open the practice. Try again.")
                    font: BrandFont.sans(12)
                    color: Color.inkSubtle
                }
            }
            Text { textFormat: Text.PlainText; objectName: "practiceSessions"; visible: text.length > 0; text: root.sessionText; font: BrandFont.sans(12); color: Color.inkSubtle }
            Controls.AbstractButton {
                objectName: "practiceDetails"
                onClicked: root.toggleDetails()
                contentItem: Text { textFormat: Text.PlainText; text: root.isOpen ? qsTr("Hide details") : qsTr("Details"); font: BrandFont.sans(13, Font.Medium); color: Color.inkMuted }
                background: null
            }
            FilledPillButton {
                objectName: "practiceStart"
                pillStyle: PillStyles.makeFilled(Color.mint, 32, 14, 13, true)
                enabled: !root.anyStarting
                busy: root.isStarting
                text: root.isStarting ? qsTr("Opening…") : qsTr("Practice ›")
                hoverEnabled: true
                onClicked: root.practice()
                BrandToolTip {
                    visible: practiceHover.hovered
                    text: qsTr("Open this role-play in Practice")
                }
                HoverHandler { id: practiceHover }
            }
        }
        // Made when opened (a page of twenty scenarios draws its first frame without twenty
        // closed panels), and unfolded and folded over 0.15 s.
        CollapsibleCardBody {
            id: detailsPanel
            objectName: "practiceDetailsPanel"
            isOpen: root.isOpen
            Layout.fillWidth: true
            topPadding: 20
            sourceComponent: details
        }
    }
    Component {
        id: details
        ColumnLayout {
            spacing: 16
            Rectangle { Layout.fillWidth: true; Layout.bottomMargin: 0; height: 1; color: Color.hairline }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    spacing: 6
                    PageEyebrow { text: qsTr("They open with") }
                    Text {
                        objectName: "practiceOpening"
                        Layout.fillWidth: true
                        text: root.scenario.opening
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: MeetingPageStyle.lineHeight(font, MeetingPageStyle.Display, 1.4)
                        font: MeetingPageStyle.displayItalic(17)
                        color: Color.inkSoft
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    spacing: 6
                    PageEyebrow { text: root.scenario.briefEyebrow }
                    Text { Layout.fillWidth: true; text: root.scenario.brief; textFormat: Text.PlainText; wrapMode: Text.Wrap; lineHeight: 1.5 / 1.424; font: BrandFont.sans(14); color: Color.inkSoft }
                }
                ColumnLayout {
                    Layout.fillWidth: true; Layout.preferredWidth: 1; Layout.alignment: Qt.AlignTop
                    spacing: 6
                    PageEyebrow { text: qsTr("You’re judged on") }
                    BulletList { Layout.fillWidth: true; items: root.scenario.criteria; size: 14; lineHeight: 1.5; color: Color.inkSoft; gap: 4 }
                }
            }
            OutlinePillButton {
                objectName: "practiceCopy"
                text: root.isCopied ? qsTr("Copied") : qsTr("Copy brief")
                onClicked: root.copyBrief()
            }
        }
    }
}
