import QtQuick
import QtQuick.Layouts
import Tessarine

// Title, optional subtitle on the title's baseline, a spacer that never shrinks below 12, and the
// trailing controls (declared as children) in a row 8 apart.
RowLayout {
    id: root
    property string title
    property string subtitle
    default property alias trailing: trailingRow.data
    readonly property alias titleItem: titleText
    readonly property alias spacerItem: spacer

    spacing: 12

    // Only the title gives way when the row is short: it wraps, then elides. Its size hints never
    // read the header's own width, which the layout is still settling while it measures them (a
    // title measured that way kept the width of an earlier, narrower pass).
    // The hints come from the title's unwrapped width: a wrapped text's implicit width is that of
    // its widest line, so a title wrapped once in a narrow first pass would stay wrapped.
    PageTitle {
        id: titleText
        text: root.title
        textFormat: Text.PlainText
        Layout.alignment: Qt.AlignBaseline
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: titleMetrics.fullWidth
        Layout.maximumWidth: titleMetrics.fullWidth
        TextMetrics {
            id: titleMetrics
            readonly property real fullWidth: Math.ceil(advanceWidth) + 1
            font: titleText.font
            text: root.title
        }
    }
    Text {
        id: subtitleText
        visible: root.subtitle.length > 0
        text: root.subtitle
        textFormat: Text.PlainText
        font: BrandFont.sans(13)
        color: Color.inkSubtle
        Layout.alignment: Qt.AlignBaseline
        Layout.minimumWidth: implicitWidth
    }
    Item {
        id: spacer
        Layout.fillWidth: true
        Layout.minimumWidth: 12
    }
    Row {
        id: trailingRow
        spacing: 8
        Layout.alignment: Qt.AlignVCenter
        Layout.minimumWidth: implicitWidth
    }
}
