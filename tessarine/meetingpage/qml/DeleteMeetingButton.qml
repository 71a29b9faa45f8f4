import QtQuick
import Tessarine

// The trash button of the header; it only raises the page's delete confirmation.
PageIconButton {
    required property MeetingPageModel page
    objectName: "deleteMeetingButton"
    symbol: "trash"
    symbolSize: 14
    tooltip: qsTr("Delete meeting")
    onClicked: page.deleteRetry.requestDelete()
}
