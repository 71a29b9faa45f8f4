import QtQuick
import Tessarine

// Marks the active choice on a settings page.
TagPill {
    objectName: "settingsActiveBadge"
    text: qsTr("Active")
    foreground: Color.positive
    background: Color.positiveTint
}
