import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The body of the "Coaching Insights" card by the meeting's insights status: waiting for the
// summary, analysing, empty, failed (with the store's error and "Try again"), or the ready blocks.
Item {
    id: root
    // "waiting", "analyzing", "empty", "failed" or "ready".
    required property string body
    property string errorText
    // Whether the header offers "Generate insights"; without a transcript it cannot, and the
    // empty state must not point at it.
    property bool offersGenerate: true
    property var cards: []
    property var stripCells: []
    property var audioPlayer: null
    signal tryAgain()
    signal toggled(string id, bool wasOpen)

    implicitHeight: body === "ready" ? ready.implicitHeight : state.implicitHeight + 56

    InsightBlockList {
        id: ready
        objectName: "insightsReady"
        visible: root.body === "ready"
        width: root.width
        cards: root.body === "ready" ? root.cards : []
        stripCells: root.body === "ready" ? root.stripCells : []
        audioPlayer: root.audioPlayer
        onToggled: (id, wasOpen) => root.toggled(id, wasOpen)
    }

    Column {
        id: state
        visible: root.body !== "ready"
        y: 28
        width: root.width
        spacing: root.body === "waiting" || root.body === "analyzing" ? 12 : 8

        Controls.BusyIndicator {
            objectName: "insightsSpinner"
            visible: root.body === "waiting" || root.body === "analyzing"
            running: visible
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 32
            implicitHeight: 32
        }
        Icon {
            visible: root.body === "failed"
            anchors.horizontalCenter: parent.horizontalCenter
            symbol: "exclamationmark.triangle"
            size: 22
            color: Color.warning
        }
        Text {
            objectName: "insightsHeadline"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.body === "empty" ? qsTr("No insights generated yet")
                : root.body === "failed" ? qsTr("Insight generation failed")
                : qsTr("Analyzing your meeting...")
            font: root.body === "empty" ? BrandFont.serif(20) : BrandFont.sans(15, Font.DemiBold)
            color: root.body === "empty" ? Color.ink : Color.inkSoft
        }
        Text {
            objectName: "insightsDetail"
            visible: root.body !== "failed"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.body === "waiting" ? qsTr("Writing the summary first. Your insights come next.")
                : root.body === "analyzing" ? qsTr("This may take a moment")
                : root.offersGenerate
                    ? qsTr("Insights will be generated automatically, or click \"Generate insights\" above")
                    : qsTr("Insights will be generated automatically once this meeting has a transcript")
            font: BrandFont.sans(root.body === "empty" ? 14 : 13)
            color: Color.inkSubtle
        }
        Text {
            objectName: "insightsError"
            visible: root.body === "failed" && root.errorText.length > 0
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.errorText
            font: BrandFont.sans(13)
            color: Color.critical
        }
        Item {
            visible: root.body === "failed"
            width: parent.width
            height: tryAgain.implicitHeight + 6
            OutlinePillButton {
                id: tryAgain
                objectName: "insightsTryAgain"
                y: 6
                anchors.horizontalCenter: parent.horizontalCenter
                pillStyle: PillStyles.outlineCompact
                text: qsTr("Try again")
                onClicked: root.tryAgain()
            }
        }
    }
}
