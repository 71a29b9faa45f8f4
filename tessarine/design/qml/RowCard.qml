import QtQuick
import Tessarine

// A card of rows with no spacing between them. Row backgrounds follow the rounded corners: the
// first and last HoverRow are told which corners to round.
Rectangle {
    id: root
    default property alias rows: column.data
    readonly property real cornerRadius: 14

    radius: cornerRadius
    color: Color.paperRaised
    // Never narrower than its two corners. A Column leaves out rows of no width and a Layout
    // leaves out items of no implicit size, so a card at zero width whose rows follow its width
    // would report 0x0 and never be given a width at all.
    implicitWidth: Math.max(column.implicitWidth, 2 * cornerRadius)
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width
        // Rows made with the card are told their corners once, when it is complete: told on
        // every row added, a card of n rows walked its rows n times.
        onChildrenChanged: if (root.completed) root.updateCorners()
    }
    property bool completed: false

    function updateCorners() {
        const items = []
        for (let i = 0; i < column.children.length; ++i) {
            const c = column.children[i]
            // A Repeater sits after the rows it makes: it is no row, and counted as one it kept
            // the last row from its rounded corners.
            if (c.visible && !(c instanceof Repeater)) items.push(c)
        }
        for (let j = 0; j < items.length; ++j) {
            if (items[j].topCornerRadius !== undefined) {
                items[j].topCornerRadius = j === 0 ? root.cornerRadius - 1 : 0
                items[j].bottomCornerRadius = j === items.length - 1 ? root.cornerRadius - 1 : 0
            }
        }
    }
    Component.onCompleted: {
        completed = true
        updateCorners()
    }
    // Hidden rows are passed over: a card made inside a hidden section is told again once it
    // shows (a list of rows in it may have been hidden with the section).
    onVisibleChanged: if (completed && visible) updateCorners()

    // The border is drawn over the rows so hovered backgrounds never cover it.
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.color: Color.hairline
        border.width: 1
        z: 1
    }
}
