import QtQuick
import Tessarine

// A spinner labelled "Loading…", centred in the whole window. The spinner is drawn here rather
// than taken from the controls: this is the first frame, and the controls take long to load.
// The label comes when `labelled`: a launch's first frame draws no text.
Rectangle {
    id: screen
    objectName: "loadingScreen"
    property bool labelled: true
    color: Color.paperSunken

    Column {
        anchors.centerIn: parent
        spacing: 12
        Item {
            objectName: "loadingSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 32
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    x: parent.width / 2 - width / 2 + Math.sin(index * Math.PI / 4) * 12
                    y: parent.height / 2 - height / 2 - Math.cos(index * Math.PI / 4) * 12
                    width: 5
                    height: 5
                    radius: 2.5
                    color: Color.inkMuted
                    opacity: 0.2 + 0.8 * index / 7
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                // Hidden behind a ready screen, it must not keep the window drawing. Named, not
                // `parent`: an animator is no item, so `parent` here is the screen's own parent,
                // which stays visible, and the spinner turned for ever behind the main view.
                running: screen.visible
            }
        }
        // The label's line is kept while it is still to come: the spinner stays where it is.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: label.width
            height: label.item ? label.height : 19
            Loader {
                id: label
                active: screen.labelled
                sourceComponent: Text {
                    objectName: "loadingLabel"
                    text: qsTr("Loading…")
                    font: BrandFont.sans(13)
                    color: Color.inkMuted
                }
            }
        }
    }
}
