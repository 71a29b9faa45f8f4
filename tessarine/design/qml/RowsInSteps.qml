import QtQuick

// Lays a long keyed list out in steps: the rows its model offers first come with the page's
// first frame, and `step` more on each later frame until every row is there.
Timer {
    required property var rows
    property int step: 40
    interval: 16
    repeat: true
    running: rows !== null && rows.limit >= 0 && rows.limit < rows.total
    onTriggered: rows.limit = rows.limit + step >= rows.total ? -1 : rows.limit + step
}
