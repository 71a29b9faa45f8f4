import QtQuick
import Tessarine

// The Coaching Insights card's body as the sections model gives it.
InsightsSectionBody {
    required property var sections
    required property var page
    objectName: "insightsSection"
    body: sections.insightsBody
    errorText: sections.insightsError
    offersGenerate: sections.insightsAction === "generate"
    cards: sections.insightsCards
    stripCells: sections.insightsStrip
    audioPlayer: page.audioPlayer
    onTryAgain: sections.generateInsights()
    onToggled: (id, wasOpen) => sections.toggleBlock(id, wasOpen)
}
