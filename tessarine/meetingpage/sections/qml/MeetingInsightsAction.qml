import QtQuick
import Tessarine

// "Generate insights" or "Retry" at the end of the Coaching Insights header.
SectionAction {
    required property var sections
    objectName: "insightsAction"
    buttonText: sections.insightsAction === "retry" ? qsTr("Retry")
              : sections.insightsAction === "generate" ? qsTr("Generate insights") : ""
    symbol: "sparkles"
    onTriggered: sections.generateInsights()
}
