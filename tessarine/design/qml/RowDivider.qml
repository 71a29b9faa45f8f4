import QtQuick
import Tessarine

Rectangle {
    implicitHeight: 1
    height: 1
    width: parent ? parent.width : 0
    color: Color.hairline
}
