import QtQuick
import Tessarine

// The note under a diagram; with no text it is not there at all.
Text {
    objectName: "frameworkNote"
    visible: text.length > 0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font: FrameworkDiagrams.sans12
    color: Color.inkSubtle
}
