import QtQuick
import Tessarine

SectionAction {
    required property var sections
    required property var page
    objectName: "practiceAction"
    running: page.state.isGeneratingScenarios
    runningText: qsTr("Generating…")
    buttonText: sections.practiceScenarios.length > 0 ? qsTr("Regenerate") : qsTr("Generate scenarios")
    symbol: "dumbbell"
    unavailable: page.values.isLocalMeeting
    onTriggered: sections.generatePracticeScenarios()
}
