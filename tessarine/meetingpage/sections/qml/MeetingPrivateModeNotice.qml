import QtQuick
import QtQuick.Controls as Controls
import Tessarine

Item {
    id: host
    required property var sections
    required property var page
    PrivateModeAlert {
        parent: host.Window.contentItem
        feature: host.page.state.privateModeBlockedFeature
        message: host.sections.privateModeMessage
        onDismissed: host.sections.dismissPrivateModeNotice()
    }
}
