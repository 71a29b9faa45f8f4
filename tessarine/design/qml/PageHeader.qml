import QtQuick
import QtQuick.Layouts
import Tessarine

// Title, optional subtitle on the title's baseline, a spacer that never shrinks below 12, and the
// trailing controls (declared as children) in a row 8 apart. Where the row cannot hold the whole
// title beside the controls but the title fits on its own line, the controls go under it: a page
// title cut to a few letters ("Pra…") says nothing, and the controls keep their labels. A title
// too long for any line wraps beside the controls.
GridLayout {
    id: root
    property string title
    property string subtitle
    default property alias trailing: trailingRow.data
    readonly property alias titleItem: titleText
    readonly property alias spacerItem: spacer
    // The widths come from the texts' and controls' own sizes, never from the title's laid-out
    // width, so the choice cannot feed back on itself.
    readonly property bool stacked: trailingRow.implicitWidth > 0
                                    && titleMetrics.fullWidth <= width
                                    && titleMetrics.fullWidth
                                       + (subtitleText.visible ? subtitleText.implicitWidth + columnSpacing : 0)
                                       + 2 * columnSpacing + spacer.Layout.minimumWidth
                                       + trailingRow.implicitWidth > width

    columns: stacked ? 1 : 4
    columnSpacing: 12
    rowSpacing: 12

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
        Layout.minimumWidth: root.stacked ? 0 : implicitWidth
        Layout.maximumWidth: implicitWidth
        Layout.fillWidth: root.stacked
        wrapMode: root.stacked ? Text.Wrap : Text.NoWrap
    }
    Item {
        id: spacer
        visible: !root.stacked
        Layout.fillWidth: true
        Layout.minimumWidth: 12
    }
    Row {
        id: trailingRow
        spacing: 8
        Layout.alignment: root.stacked ? Qt.AlignLeft | Qt.AlignVCenter : Qt.AlignVCenter
        Layout.minimumWidth: implicitWidth
        // Under the title it takes the whole width, so the header can still widen with its page
        // (a header as wide as its widest part would stay stacked for ever).
        Layout.fillWidth: root.stacked
    }
}
