import QtQuick

// A spinner labelled "Loading…", centred in the whole window. The spinner is drawn here rather
// than taken from the controls: this is the first frame, and the controls take long to load.
// The label comes when `labelled`: a launch's first frame draws no text. Qt Quick's own types
// only, and its colours and font given: the main window draws it before the application's
// module is read.
Rectangle {
    id: screen
    objectName: "loadingScreen"
    property bool labelled: true
    // The spinner turns while the screen is shown (the window's stand-in holds it still).
    property bool turning: true
    required property color paper
    required property color ink
    property font labelFont
    color: paper

    Column {
        anchors.centerIn: parent
        spacing: 12
        Item {
            objectName: "loadingSpinner"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 32
            // Eight dots round a ring of radius 12 from the top, clockwise, each brighter than the
            // one before (opacity 0.2 + 0.8 * i / 7), written out rather than computed: the first
            // frame makes eight plain items, not a repeater, its delegates and their bindings.
            Rectangle {
                x: 13.5; y: 1.5; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.2
            }
            Rectangle {
                x: 21.985281374238568; y: 5.014718625761429; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.3142857142857143
            }
            Rectangle {
                x: 25.5; y: 13.5; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.4285714285714286
            }
            Rectangle {
                x: 21.98528137423857; y: 21.985281374238568; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.5428571428571429
            }
            Rectangle {
                x: 13.500000000000002; y: 25.5; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.6571428571428573
            }
            Rectangle {
                x: 5.0147186257614305; y: 21.98528137423857; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.7714285714285714
            }
            Rectangle {
                x: 1.5; y: 13.500000000000002; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 0.8857142857142859
            }
            Rectangle {
                x: 5.014718625761429; y: 5.014718625761432; width: 5; height: 5; radius: 2.5
                color: screen.ink; opacity: 1.0
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                // Hidden behind a ready screen, it must not keep the window drawing. Named, not
                // `parent`: an animator is no item, so `parent` here is the screen's own parent,
                // which stays visible, and the spinner turned for ever behind the main view.
                running: screen.visible && screen.turning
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
                    font: screen.labelFont
                    color: screen.ink
                }
            }
        }
    }
}
