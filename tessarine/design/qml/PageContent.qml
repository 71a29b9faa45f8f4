import QtQuick
import QtQuick.Layouts

// The page column: 32 at the sides, `topPadding` and `bottomPadding` above and below, at most 1120 wide
// (margins included) and kept at the leading edge of a wider window.
Item {
    id: root
    property real topPadding: 28
    property real bottomPadding: 28
    readonly property real columnWidth: Math.min(width, 1120)
    readonly property alias contentColumn: column
    default property alias content: column.data

    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    implicitWidth: column.implicitWidth + 64

    ColumnLayout {
        id: column
        x: 32
        y: root.topPadding
        width: Math.max(0, root.columnWidth - 64)
        spacing: 0
    }
}
