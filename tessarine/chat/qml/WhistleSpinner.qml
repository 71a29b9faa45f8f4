import QtQuick
import Tessarine

// The coach's whistle while an answer is coming: it rocks, and three puffs swell and fade
// beside it, one after the other. A new spinner starts afresh; redraws of its row keep it.
Item {
    id: root
    property real size: 18
    property bool blowing: false
    property bool puffPhase: false

    implicitWidth: size * 1.6
    implicitHeight: size

    Component.onCompleted: {
        blowing = true
        puffPhase = true
    }

    Repeater {
        model: 3
        Rectangle {
            id: puff
            required property int index
            readonly property real diameter: root.size * 0.35
            x: root.width - root.size / 2 - diameter / 2 - root.size * 0.55
            y: root.height / 2 - diameter / 2 - root.size * 0.1
            width: diameter
            height: diameter
            radius: diameter / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Color.accent.r, Color.accent.g, Color.accent.b, 0.35)
            scale: 0.4
            opacity: 0.7
            ParallelAnimation {
                id: swell
                loops: Animation.Infinite
                NumberAnimation { target: puff; property: "scale"; from: 0.4; to: 1.6; duration: 1200; easing.type: Easing.OutQuad }
                NumberAnimation { target: puff; property: "opacity"; from: 0.7; to: 0; duration: 1200; easing.type: Easing.OutQuad }
            }
            Timer {
                interval: puff.index * 400 + 1
                running: root.puffPhase && root.visible
                onTriggered: swell.start()
            }
        }
    }

    WhistleMark {
        id: whistle
        objectName: "whistle"
        size: root.size
        color: Color.accent
        x: root.width - root.size
        transformOrigin: Item.BottomRight
        rotation: -6
        scale: 0.96
        SequentialAnimation {
            running: root.blowing && root.visible
            loops: Animation.Infinite
            ParallelAnimation {
                NumberAnimation { target: whistle; property: "rotation"; from: -6; to: 10; duration: 550; easing.type: Easing.InOutQuad }
                NumberAnimation { target: whistle; property: "scale"; from: 0.96; to: 1.08; duration: 550; easing.type: Easing.InOutQuad }
            }
            ParallelAnimation {
                NumberAnimation { target: whistle; property: "rotation"; from: 10; to: -6; duration: 550; easing.type: Easing.InOutQuad }
                NumberAnimation { target: whistle; property: "scale"; from: 1.08; to: 0.96; duration: 550; easing.type: Easing.InOutQuad }
            }
        }
    }
}
