import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Whom the call is with, the category, the criteria it is judged on and where the scenario came
// from: a meeting (its recording, its link, the excerpts that led here) or a job's question.
ColumnLayout {
    id: root
    objectName: "scenarioDetails"
    required property RoleplayScenarioModel model
    required property AudioPlayerViewModel audioPlayer
    readonly property var source: model.source
    readonly property bool hasSource: source.headingLabel !== undefined

    spacing: 12

    component DetailsRow: RowLayout {
        id: detailsRow
        property string symbol
        property alias columnSpacing: holder.spacing
        default property alias content: holder.data
        width: parent ? parent.width : implicitWidth
        spacing: 12
        Item {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 20
            implicitHeight: glyph.implicitHeight + 2
            Icon { id: glyph; y: 2; anchors.horizontalCenter: parent.horizontalCenter; symbol: detailsRow.symbol; size: 13; color: Color.forest }
        }
        ColumnLayout { id: holder; Layout.fillWidth: true; Layout.alignment: Qt.AlignTop }
    }
    component Padded: Item {
        default property alias content: inner.data
        property alias spacing: inner.spacing
        width: parent ? parent.width : implicitWidth
        implicitHeight: inner.implicitHeight + 28
        ColumnLayout {
            id: inner
            x: 18
            y: 14
            width: parent.width - 36
        }
    }
    // A job's or meeting's name with its arrow: a long name wraps inside the card, the arrow
    // beside it.
    component SourceLink: Controls.AbstractButton {
        id: link
        property string label
        Layout.leftMargin: 32
        Layout.fillWidth: true
        // From the label's unwrapped width: a wrapped text's implicit width is its widest line,
        // which would keep a label wrapped once in a narrow pass.
        readonly property real fullWidth: Math.ceil(labelMetrics.advanceWidth) + 1
        Layout.maximumWidth: fullWidth + 6 + arrow.implicitWidth
        hoverEnabled: true
        implicitWidth: fullWidth + 6 + arrow.implicitWidth
        implicitHeight: linkRow.implicitHeight
        TextMetrics { id: labelMetrics; font: linkLabel.font; text: link.label }
        contentItem: RowLayout {
            id: linkRow
            spacing: 6
            Text {
                id: linkLabel
                objectName: "sourceLinkLabel"
                Layout.fillWidth: true
                Layout.preferredWidth: link.fullWidth
                Layout.maximumWidth: link.fullWidth
                text: link.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14, Font.DemiBold)
                color: Color.forest
            }
            Icon { id: arrow; symbol: "arrow.forward"; size: 10; font.weight: Font.DemiBold; color: Color.forest }
        }
        background: null
    }

    SectionTitle { text: qsTr("Scenario Details") }
    RowCard {
        Layout.fillWidth: true
        Padded {
            DetailsRow {
                symbol: "person.fill"
                columnSpacing: 3
                Text { text: qsTr("You'll talk to"); font: BrandFont.sans(13); color: Color.inkSubtle }
                Text {
                    objectName: "detailsCharacter"
                    Layout.fillWidth: true
                    text: root.model.characterRole
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: Color.ink
                }
            }
        }
        RowDivider {}
        Padded {
            DetailsRow {
                symbol: "tag"
                Text {
                    objectName: "detailsCategory"
                    Layout.fillWidth: true
                    text: root.model.category
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: BrandFont.sans(15)
                    color: Color.inkSoft
                }
            }
        }
        RowDivider { visible: root.model.criteria.length > 0 }
        Padded {
            objectName: "detailsCriteria"
            visible: root.model.criteria.length > 0
            DetailsRow {
                symbol: "checklist"
                columnSpacing: 6
                Text { text: qsTr("Evaluation Criteria"); font: BrandFont.sans(13); color: Color.inkSubtle }
                Repeater {
                    model: root.model.criteria
                    RowLayout {
                        required property string modelData
                        Layout.fillWidth: true
                        spacing: 8
                        Text { Layout.alignment: Qt.AlignTop; text: qsTr("•"); font: BrandFont.sans(14); color: Color.inkSubtle }
                        Text {
                            objectName: "criterion"
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: BrandFont.sans(14)
                            color: Color.inkSoft
                        }
                    }
                }
            }
        }
        RowDivider { visible: root.hasSource }
        Padded {
            objectName: "detailsSource"
            visible: root.hasSource
            spacing: 10
            RowLayout {
                spacing: 12
                Item {
                    implicitWidth: 20
                    implicitHeight: headingGlyph.implicitHeight
                    Icon { id: headingGlyph; anchors.centerIn: parent; symbol: root.source.headingSymbol || ""; size: 13; color: Color.forest }
                }
                Text {
                    objectName: "sourceHeading"
                    text: root.source.headingLabel || ""
                    textFormat: Text.PlainText
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                }
            }
            SourceLink {
                objectName: "jobLink"
                visible: root.source.isJob === true
                label: root.source.jobLabel || ""
                onClicked: root.model.openJob()
            }
            Text {
                objectName: "questionLine"
                visible: root.source.questionLine !== undefined
                Layout.leftMargin: 32
                Layout.fillWidth: true
                text: root.source.questionLine || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
            Loader {
                objectName: "sourcePlayer"
                active: root.source.recordingUrl !== undefined
                visible: active
                Layout.leftMargin: 32
                Layout.fillWidth: true
                sourceComponent: AudioPlayerView {
                    url: root.source.recordingUrl
                    vm: root.audioPlayer
                    loadsOnAppear: true
                }
            }
            SourceLink {
                objectName: "meetingLink"
                visible: root.source.meetingLink !== undefined
                label: root.source.meetingLink || ""
                onClicked: root.model.openMeeting()
            }
            Text {
                objectName: "meetingTitle"
                visible: root.source.meetingTitle !== undefined
                Layout.leftMargin: 32
                Layout.fillWidth: true
                text: root.source.meetingTitle || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(14)
                color: Color.inkSoft
            }
            ColumnLayout {
                visible: (root.source.excerpts || []).length > 0
                Layout.leftMargin: 32
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: root.source.excerpts || []
                    Text {
                        required property string modelData
                        objectName: "excerpt"
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: BrandFont.serifItalic(15)
                        color: Color.inkMuted
                    }
                }
            }
        }
    }
}
