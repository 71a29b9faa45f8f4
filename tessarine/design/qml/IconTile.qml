import QtQuick
import Tessarine

// A symbol on a small rounded tile, as section headers and insight rows show it.
Rectangle {
    property string symbol
    property real tileSize: 36
    property real symbolSize: 17

    width: tileSize
    height: tileSize
    radius: 10
    color: Color.forestTint
    Icon {
        anchors.centerIn: parent
        symbol: parent.symbol
        size: parent.symbolSize
        color: Color.forest
    }
}
