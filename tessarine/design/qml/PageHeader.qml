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

    PageTitle {
        id: titleText
        text: root.title
        Layout.alignment: Qt.AlignBaseline
        Layout.maximumWidth: Math.max(0, root.width - root.spacing * 2 - spacer.Layout.minimumWidth
                                      - trailingRow.implicitWidth
                                      - (subtitleText.visible ? subtitleText.implicitWidth + root.spacing : 0))
    }
    Text {
        id: subtitleText
        visible: root.subtitle.length > 0
        text: root.subtitle
        font: BrandFont.sans(13)
        color: Color.inkSubtle
        Layout.alignment: Qt.AlignBaseline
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
    }
}
