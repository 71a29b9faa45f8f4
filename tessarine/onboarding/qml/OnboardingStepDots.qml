import QtQuick
import Tessarine

// The five stages of the set-up: bars up to the current one green, its label semibold.
Row {
    id: root
    property int currentIndex: 0
    property var labels: []
    spacing: 10
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Onboarding step " + (currentIndex + 1) + " of 5"

    Repeater {
        model: root.labels
        Column {
            id: segment
            required property int index
            required property string modelData
            width: (root.width - root.spacing * (root.labels.length - 1)) / root.labels.length
            spacing: 7
            Rectangle {
                objectName: "stepBar"
                width: parent.width
                height: 5
                radius: 2.5
                color: segment.index <= root.currentIndex ? Color.forest : Color.sandDeep
                Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            }
            Text {
                text: segment.modelData
                textFormat: Text.PlainText
                font: BrandFont.sans(13, segment.index === root.currentIndex ? Font.DemiBold : Font.Normal)
                color: segment.index === root.currentIndex ? Color.ink
                     : segment.index < root.currentIndex ? Color.forest : Color.inkFaint
            }
        }
    }
}
