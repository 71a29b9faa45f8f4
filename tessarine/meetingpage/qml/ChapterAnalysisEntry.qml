import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// The header's entry to the chaptered analysis: "Analyze", "Analyzing…", the notice of a run
// that never finished with "Try again", or the stored error with "Try again"; nothing once the
// document exists. The model re-evaluates the stale rule every 30 seconds.
RowLayout {
    id: root
    required property MeetingPageModel page
    objectName: "chapterAnalysisEntry"
    readonly property int entry: page.chaptered.chapterEntry
    visible: entry !== MeetingPageChaptered.None
    spacing: 10

    component StartButton: OutlinePillButton {
        enabled: root.page.chaptered.chapterEntryAllowed
        hoverEnabled: true
        Controls.ToolTip.visible: hovered
        Controls.ToolTip.text: root.page.chaptered.chapterEntryTooltip
        Controls.ToolTip.delay: 600
        onClicked: root.page.chaptered.startChapterAnalysis()
    }

    RowLayout {
        objectName: "chapterAnalyzing"
        visible: root.entry === MeetingPageChaptered.Analyzing
        spacing: 6
        Controls.BusyIndicator { running: parent.visible; implicitWidth: 16; implicitHeight: 16 }
        Text { text: qsTr("Analyzing…"); font.pixelSize: 13; color: Color.inkSubtle }
    }
    Text {
        objectName: "chapterStaleNotice"
        visible: root.entry === MeetingPageChaptered.Stale
        text: qsTr("The last analysis did not finish.")
        font: BrandFont.sans(13)
        color: Color.inkSubtle
    }
    Text {
        objectName: "chapterErrorText"
        visible: root.entry === MeetingPageChaptered.Failed && text.length > 0
        text: root.page.chaptered.chapterErrorText
        textFormat: Text.PlainText
        font: BrandFont.sans(13)
        color: Color.danger
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignRight
        Layout.maximumWidth: 260
    }
    StartButton {
        objectName: "chapterAnalyzeButton"
        visible: root.entry === MeetingPageChaptered.AnalyzeButton
        text: "Analyze"
    }
    StartButton {
        objectName: "chapterTryAgainButton"
        visible: root.entry === MeetingPageChaptered.Stale || root.entry === MeetingPageChaptered.Failed
        text: "Try again"
    }
}
