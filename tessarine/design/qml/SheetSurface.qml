import QtQuick
import Tessarine

// The panel of a sheet: the sunken paper with rounded corners and a hairline edge. A sheet is its
// own panel, so the corners stay round over the dimmed window whatever popup holds it.
Rectangle {
    radius: 12
    color: Color.paperSunken
    border.color: Color.hairline
    border.width: 1
}
