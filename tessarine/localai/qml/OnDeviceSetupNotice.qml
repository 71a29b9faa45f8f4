import QtQuick
import QtQuick.Layouts
import Tessarine

// Tells the user, on whatever screen is up, that the first launch's set-up is fetching the
// speech model unasked: what it fetches and keeps, what it does now, and a way to stop it. Takes
// no space unless that set-up runs.
Item {
    id: root
    objectName: "onDeviceSetupNotice"
    required property LocalModelManager manager
    readonly property bool shown: manager.autoSetupRunning

    visible: shown
    implicitHeight: shown ? row.implicitHeight + 24 : 0

    TranscriptionSettingsModel {
        id: texts
        manager: root.manager
    }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Color.paperRaised
        border.color: Color.hairline
        border.width: 1
    }

    RowLayout {
        id: row
        x: 16
        y: 12
        width: Math.max(0, root.width - 32)
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "onDeviceSetupNoticeTitle"
                Layout.fillWidth: true
                text: qsTr("Setting up transcription on this computer")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(13, Font.DemiBold)
                color: Color.ink
            }
            Text {
                objectName: "onDeviceSetupNoticeDetail"
                Layout.fillWidth: true
                text: texts.downloadSizeText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: BrandFont.sans(12)
                color: Color.inkSubtle
            }
        }
        OutlinePillButton {
            objectName: "onDeviceSetupStopButton"
            pillStyle: PillStyles.outlineCompact
            text: qsTr("Stop")
            onClicked: root.manager.stopAutoSetup()
        }
    }
}
