import QtQuick
import Tessarine

// A symbol on a small rounded tile, as the section headers show it.
Rectangle {
    property string symbol
    property real tileSize: 32
    property real symbolSize: 15

    width: tileSize
    height: tileSize
    radius: 8
    color: Color.forestTint
    Icon {
        anchors.centerIn: parent
        symbol: parent.symbol
        size: parent.symbolSize
        color: Color.forest
    }
}
