import QtQuick

// A diagram element that plays the recording from its time: with a time a plain button; without
// one it takes no clicks and is no button to accessibility, though it keeps its name. It is its
// own background (clear unless given a colour), so a tile or a box is one item less.
Rectangle {
    id: root
    property bool timed: false
    property string accessibleName
    signal clicked()

    color: "transparent"

    enabled: timed
    Accessible.role: timed ? Accessible.Button : Accessible.StaticText
    Accessible.name: accessibleName
    Accessible.onPressAction: if (root.timed) root.clicked()

    TapHandler { onTapped: root.clicked() }
}
