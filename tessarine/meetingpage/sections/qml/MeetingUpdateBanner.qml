import QtQuick
import QtQuick.Templates as T
import Tessarine

// A newer build is published: a green card in the page's top trailing corner, out of the way
// while a meeting records, is processed or is analysed right after its save. "Update" asks the
// application to take the user to the release page; nothing installs itself.
Item {
    id: root
    required property var updateStatus
    required property MeetingProcessing processing
    readonly property bool shown: updateStatus !== null && updateStatus.updateAvailable
                                  && processing !== null && !processing.isBusy

    visible: shown
    implicitWidth: shown ? card.width + 20 : 0
    implicitHeight: shown ? card.height + 12 : 0

    Rectangle {
        id: card
        objectName: "updateBannerCard"
        y: 12
        width: content.implicitWidth + 18 + 16
        height: content.implicitHeight + 32
        radius: 14
        color: Color.forest
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("A new version of Tessarine is ready. Update to see the latest insights.")

        // Its shadow: black at 18 %, blurred over 16 points, 6 down.
        SoftShadow {
            objectName: "updateBannerShadow"
            z: -1
            y: 6
            width: parent.width
            height: parent.height
            radius: 14
            blur: 16
            color: Qt.rgba(0, 0, 0, 0.18)
            hollow: true
        }

        Row {
            id: content
            x: 18
            y: 16
            spacing: 14
            Icon { symbol: "arrow.down.circle.fill"; size: 24; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Column {
                spacing: 3
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    text: qsTr("A new version of Tessarine is ready")
                    maximumLineCount: 1
                    font: BrandFont.sans(15, Font.DemiBold)
                    color: "white"
                }
                Text {
                    text: qsTr("Update to see the latest insights for your meetings.")
                    maximumLineCount: 1
                    font: BrandFont.sans(13)
                    color: Qt.rgba(1, 1, 1, 0.85)
                }
            }
            T.AbstractButton {
                id: update
                objectName: "updateButton"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: updateLabel.implicitWidth + 32
                implicitHeight: 32
                onClicked: root.updateStatus.requestUpdate()
                background: Rectangle { radius: 16; color: "white" }
                contentItem: Text {
                    id: updateLabel
                    text: qsTr("Update")
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: BrandFont.sans(13, Font.Bold)
                    color: Color.forest
                }
            }
        }
    }
}
