import QtQuick
import Tessarine

SectionAction {
    required property var sections
    objectName: "voiceAction"
    running: sections.voiceAction === "running"
    runningText: qsTr("Analyzing…")
    buttonText: sections.voiceAction === "reanalyze" ? qsTr("Re-analyze")
              : sections.voiceAction === "analyze" ? qsTr("Analyze my delivery") : ""
    symbol: "waveform"
    unavailable: sections.page ? sections.page.values.isLocalMeeting : false
    onTriggered: sections.analyzeVoiceDelivery()
}
