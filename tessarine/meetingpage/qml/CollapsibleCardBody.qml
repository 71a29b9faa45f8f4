import QtQuick
import Tessarine

// The body of a collapsible card under its header: it unfolds and folds over 0.15 s as the
// header is clicked. Its content is made when the card opens and kept until the card has folded,
// so closing slides it away instead of dropping it at once.
Item {
    id: root
    property bool isOpen: false
    property Component sourceComponent
    // Space above and below the content, folded with it.
    property real topPadding: 0
    property real bottomPadding: 0
    readonly property Item item: loader.item
    // 0 folded, 1 open; the height and the content follow it.
    property real reveal: isOpen ? 1 : 0
    property bool jumping: false
    Behavior on reveal {
        enabled: !root.jumping
        NumberAnimation {
            objectName: "cardReveal"
            duration: 150
            easing.type: Easing.InOutQuad
        }
    }
    // Open or closed at once, as the owner now has it: a card that starts over for another
    // meeting is a new card, not one that folds.
    function settle() {
        // Written past the behaviour, which stops its running animation.
        jumping = true
        reveal = Qt.binding(function() { return root.isOpen ? 1 : 0 })
        jumping = false
    }

    visible: reveal > 0
    clip: true
    implicitHeight: reveal * (topPadding + loader.implicitHeight + bottomPadding)

    Loader {
        id: loader
        y: root.topPadding
        width: root.width
        active: root.isOpen || root.reveal > 0
        sourceComponent: root.sourceComponent
    }
}
