import QtQuick
import QtQuick.Templates as T
import Tessarine

// The cover over the coach chat in private mode: the chat runs in the cloud and cannot see the
// meetings kept on this computer. It points to connecting an AI app to the local archive and
// lets the user open the cloud chat anyway. It takes every click on the page below it.
Rectangle {
    id: root
    signal openCloudChat()
    // The settings page of the AI-app connections, asked for by the first button.
    signal openConnections()

    color: Color.paperSunken

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(460, root.width - 80)
        spacing: 18

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "icloud.slash"
            size: 34
            color: Color.inkSubtle
        }
        Column {
            width: parent.width
            spacing: 8
            Text {
                objectName: "overlayTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Chat works on cloud meetings only"
                font: BrandFont.serif(24)
                color: Color.ink
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: Math.ceil(bodyMetrics.height) + 2
                text: "Private mode keeps your meetings on this computer, and chat runs in the cloud, so it cannot see them. To ask about your meetings, connect an AI app such as Claude or ChatGPT through MCP. It reads the meetings stored here directly."
                font: BrandFont.sans(14)
                color: Color.inkSubtle
                FontMetrics { id: bodyMetrics; font: BrandFont.sans(14) }
            }
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            FilledPillButton {
                objectName: "connectAIAppButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Connect an AI app through MCP"
                pillStyle: PillStyles.filledStandard
                onClicked: {
                    Analytics.capture("private_mode_chat_overlay_mcp_tapped")
                    root.openConnections()
                }
            }
            T.AbstractButton {
                objectName: "openCloudChatButton"
                anchors.horizontalCenter: parent.horizontalCenter
                implicitWidth: label.implicitWidth
                implicitHeight: label.implicitHeight + 8
                contentItem: Text {
                    id: label
                    text: "Open cloud chat anyway"
                    font: BrandFont.sans(13)
                    color: Color.inkSubtle
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: {
                    Analytics.capture("private_mode_chat_overlay_dismissed")
                    root.openCloudChat()
                }
            }
        }
    }
}
