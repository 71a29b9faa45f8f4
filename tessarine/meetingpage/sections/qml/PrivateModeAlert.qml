import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// "Not available in Private Mode": shown while `feature` names the cloud feature that was
// refused for a meeting kept only on this computer. Dismissing it in any way empties the name.
AlertDialog {
    id: root
    property string feature
    // The feature's name followed by why it cannot run here.
    property string message
    signal dismissed()

    objectName: "privateModeAlert"
    visible: feature.length > 0
    title: qsTr("Not available in Private Mode")
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    closePolicy: Controls.Popup.CloseOnEscape
    onClosed: if (feature.length > 0) root.dismissed()

    contentItem: Text {
        objectName: "privateModeMessage"
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.message
        font: BrandFont.sans(14)
        color: Color.inkSoft
    }
    footer: Item {
        implicitHeight: 52
        OutlinePillButton {
            objectName: "privateModeOK"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("OK")
            onClicked: root.close()
        }
    }
}
