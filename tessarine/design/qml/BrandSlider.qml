import QtQuick
import QtQuick.Templates as T
import Tessarine

// The application's slider: a thin groove filled up to the knob in the tint, and a round knob
// on the raised paper: the players' scrubbers and volume, the demo video's seek bar. `knob` and
// `groove` size it.
T.Slider {
    id: slider
    property color tint: Color.forest
    property real knob: 14
    property real groove: 4
    implicitWidth: 120
    implicitHeight: knob
    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.availableWidth
        height: slider.groove
        radius: height / 2
        color: Color.sandDeep
        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: parent.radius
            color: slider.tint
        }
    }
    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + (slider.availableHeight - height) / 2
        width: slider.knob
        height: slider.knob
        radius: width / 2
        color: slider.pressed ? Color.paperSunken : Color.paperRaised
        border.color: Color.hairlineStrong
        border.width: 1
    }
}
