import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Layouts
import Tessarine

// Role-plays drawn from the meeting's coaching: generate or regenerate them, open one's details,
// copy its brief and open it in Practice. The section owns no data: the page hands in the rows
// and the actions; it keeps only which row is open, copied, starting or failed.
Item {
    id: root
    // The rows (undefined when none were ever generated) with their roleLine, brief and copy text.
    property var scenarios
    property bool isGenerating: false
    property string errorText
    property bool isBlocked: false
    property var sessionCount: function(index) { return 0 }
    // Opens the row's scenario in Practice: called with the row's index, it gives a task whose
    // result is true when the practice opened.
    property var practiceAction: null
    signal generate()

    property var open: undefined
    property var copied: undefined
    property var starting: undefined
    property var failed: undefined
    // Bumped with each new value of the scenarios, so a practice finishing afterwards marks no row.
    property int generation: 0
    // The value last seen, and the rows drawn: both set when the scenarios' value changes, not
    // bound to them, so the page's changes of other things neither clear a row's state nor
    // rebuild every row.
    property string lastValue
    property var shownScenarios
    readonly property int rowsPerChunk: 4
    Component.onCompleted: {
        lastValue = JSON.stringify(scenarios === undefined ? null : scenarios)
        shownScenarios = scenarios
    }

    readonly property bool present: scenarios !== undefined && scenarios !== null
    // The rows drawn; read from the drawn scenarios themselves, which are set after `present`
    // turns, so no binding reads a list that is not there yet.
    readonly property int rowCount: shownScenarios ? shownScenarios.length : 0
    // What a row past the end reads while its chunk goes.
    readonly property var noScenario: ({ title: "", description: "", roleLine: "", opening: "",
                                         briefEyebrow: "", brief: "", criteria: [] })
    implicitHeight: column.implicitHeight + 26

    // Bumped when the view shows another meeting: a practice still opening for the last one
    // then touches nothing.
    property int epoch: 0
    function startOver() {
        lastValue = JSON.stringify(scenarios === undefined ? null : scenarios)
        shownScenarios = scenarios
        generation += 1
        open = undefined; copied = undefined; starting = undefined; failed = undefined
        // Last: the rows take it as their cue to close at once.
        epoch += 1
    }

    // The page's `changed` fires on every store change: only another value clears the row state.
    onScenariosChanged: {
        const value = JSON.stringify(scenarios === undefined ? null : scenarios)
        if (value === lastValue) return
        lastValue = value
        shownScenarios = scenarios
        generation += 1
        open = undefined; copied = undefined; failed = undefined
    }

    function copyBrief(index) {
        MeetingPageStyle.copyToPasteboard(scenarios[index].copyText)
        copied = index
    }
    function startPractice(index) {
        if (!practiceAction) return
        starting = index
        failed = undefined
        const started = generation
        const startedEpoch = epoch
        // The section may be gone by the time the practice opens: `alive` then guards every write.
        const guard = root.guard
        practiceAction(index).then(function(opened) {
            if (!guard.alive || startedEpoch !== root.epoch) return
            root.starting = undefined
            if (!opened && started === root.generation) root.failed = index
        })
    }
    // Shared with the pending practice's callback, which outlives the section if it goes first.
    readonly property var guard: ({ alive: true })
    Component.onDestruction: guard.alive = false

    Rectangle { width: parent.width; height: 1; color: Color.hairline }
    ColumnLayout {
        id: column
        y: 26
        width: parent.width
        spacing: 14
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Icon { objectName: "practiceHeaderSymbol"; symbol: "mic"; size: 17; font.weight: Font.Medium; color: Color.forest }
            Text { text: qsTr("Practice scenarios"); font: MeetingPageStyle.display(22); color: Color.ink }
            Text {
                objectName: "practiceSubtitle"
                Layout.fillWidth: true
                text: root.present ? qsTr("Built from this meeting’s coaching") : qsTr("Turn this meeting’s coaching into short role-plays")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(13)
                color: Color.inkSubtle
            }
            // A disabled button takes no hover: the pointer is watched around it, so the reason
            // it is disabled still shows.
            Item {
                implicitWidth: generateButton.implicitWidth
                implicitHeight: generateButton.implicitHeight
                OutlinePillButton {
                    id: generateButton
                    objectName: "generatePractice"
                    anchors.fill: parent
                    enabled: !root.isGenerating && !root.isBlocked
                    busy: root.isGenerating
                    text: root.isGenerating ? (root.present ? qsTr("Regenerating…") : qsTr("Generating…"))
                                            : (root.present ? qsTr("Regenerate") : qsTr("Generate"))
                    onClicked: root.generate()
                }
                HoverHandler { id: generateHover }
                BrandToolTip {
                    objectName: "generateTip"
                    visible: generateHover.hovered
                    text: root.isBlocked ? qsTr("A new analysis is running. Its scenarios can be made when it finishes.")
                                         : qsTr("Make role-plays from this meeting’s coaching points")
                }
            }
        }
        Text {
            objectName: "practiceEmpty"
            visible: root.present && root.scenarios.length === 0
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            text: qsTr("No coaching point in this meeting is worth a role-play right now.")
            font: BrandFont.sans(13)
            color: Color.inkSubtle
        }
        // The rows a few at a time: the first ones with the section, one more chunk each frame
        // after. The section lies below the chapters and the voice moments, and twenty rows made
        // at once held up the page's first frame.
        //
        // The ranges follow the number of rows only, and each row reads its scenario by its
        // offset: another meeting's scenarios, as many of them, take the rows already made.
        ColumnLayout {
            objectName: "practiceList"
            visible: root.rowCount > 0
            Layout.fillWidth: true
            spacing: 10
        Chunks {
            objectName: "practiceChunks"
            ranges: {
                const count = root.rowCount
                const out = []
                for (let from = 0; from < count; from += root.rowsPerChunk)
                    out.push([from, Math.min(count, from + root.rowsPerChunk)])
                return out
            }
            chunk: ColumnLayout {
                id: rowChunk
                readonly property int from: parent ? parent.from : 0
                readonly property int to: parent ? parent.to : 0
                spacing: 10
                Repeater {
                    model: Math.max(0, rowChunk.to - rowChunk.from)
                    delegate: PracticeScenarioRow {
                        // The row's offset in the whole list, its identity.
                        readonly property int offset: rowChunk.from + index
                        Layout.fillWidth: true
                        scenario: offset < root.rowCount ? root.shownScenarios[offset] : root.noScenario
                        isOpen: root.open === offset
                        isCopied: root.copied === offset
                        isStarting: root.starting === offset
                        anyStarting: root.starting !== undefined
                        hasFailed: root.failed === offset
                        epoch: root.epoch
                        sessionText: root.sessionCount(offset)
                        onToggleDetails: root.open = root.open === offset ? undefined : offset
                        onCopyBrief: root.copyBrief(offset)
                        onPractice: root.startPractice(offset)
                    }
                }
            }
        }
        }
        RowLayout {
            objectName: "practiceErrorRow"
            visible: root.errorText.length > 0 && !root.isGenerating
            spacing: 10
            Text { objectName: "practiceError"; text: root.errorText; textFormat: Text.PlainText; font: BrandFont.sans(13); color: Color.inkSubtle }
            Controls.AbstractButton {
                objectName: "practiceTryAgain"
                enabled: !root.isBlocked
                onClicked: root.generate()
                contentItem: Text { text: qsTr("Try again"); font: BrandFont.sans(13, Font.Medium); color: Color.forest; opacity: parent.enabled ? 1 : 0.5 }
                background: null
            }
        }
    }
}
