import QtQuick
import Tessarine

PracticeScenariosBody {
    required property var sections
    required property var page
    objectName: "practiceSection"
    errorText: page.state.scenarioGenerationError
    scenarios: sections.practiceScenarios
    onOpened: id => sections.openScenario(id)
}
