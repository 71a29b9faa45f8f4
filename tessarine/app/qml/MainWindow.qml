import QtQuick
import QtQuick.Window
import Tessarine

Window {
    id: window
    objectName: "mainWindow"
    title: "Tessarine"
    width: 1200
    height: 780
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    color: Color.paperSunken
}
