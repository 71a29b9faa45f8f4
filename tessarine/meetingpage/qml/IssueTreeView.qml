import QtQuick
import QtQuick.Layouts
import Tessarine

// A chapter's issue tree: the question, its branches as boxes coloured by how well each was
// covered with their sub-branches as slim rows (two levels only; none on a compact page), where
// the answer landed, a rule and the note. A branch or answer with a time plays the recording
// from it.
Column {
    id: root
    required property var tree  // FrameworkDiagram::issueTree
    property bool compact: false
    signal seek(real t)

    spacing: 16

    // The question, a tick and the branches on the row's middle, placed by hand.
    Item {
        id: treeRow
        objectName: "treeRow"
        width: parent.width
        implicitHeight: Math.max(questionBox.implicitHeight, branchesBox.implicitHeight)

        Rectangle {
            id: questionBox
            objectName: "treeQuestion"
            width: root.compact ? 110 : 150
            height: implicitHeight
            y: Math.round((treeRow.height - height) / 2)
            implicitHeight: question.implicitHeight + 20
            radius: 8
            color: Color.ink
            Column {
                id: question
                x: 10; y: 10
                width: parent.width - 20
                spacing: 4
                Text {
                    width: parent.width
                    text: root.tree.root
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: FrameworkDiagrams.sans13Bold
                    color: "white"
                }
                Text {
                    width: parent.width
                    text: root.tree.caption
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: FrameworkDiagrams.sans11
                    color: Qt.rgba(1, 1, 1, 0.75)
                }
            }
        }
        Rectangle {
            x: questionBox.width
            y: Math.round((treeRow.height - 1) / 2)
            width: 14
            height: 1
            color: Color.hairlineStrong
        }

        // The branches, joined by a spine that stops 20 short of the first and last.
        Item {
            id: branchesBox
            x: questionBox.width + 14
            width: Math.max(0, treeRow.width - x)
            height: implicitHeight
            y: Math.round((treeRow.height - height) / 2)
            implicitHeight: branches.implicitHeight
            Rectangle {
                objectName: "treeSpine"
                y: 20
                width: 1
                height: Math.max(0, parent.height - 40)
                color: Color.hairlineStrong
            }
            Column {
                id: branches
                x: 12
                width: parent.width - 12
                spacing: 10
                Chunks {
                    objectName: "treeChunks"
                    ranges: root.tree.branchChunks
                    chunk: Column {
                        id: branchChunk
                        readonly property int from: parent ? parent.from : 0
                        readonly property int to: parent ? parent.to : 0
                        spacing: 10
                        Repeater {
                            model: root.tree.branches.slice(branchChunk.from, branchChunk.to)
                            // The box, then (wide, with sub-branches) a tick and the rows; the
                            // box takes half the width left by the tick, at most 260 unless compact.
                            delegate: Item {
                                id: branch
                                required property var modelData
                                readonly property bool hasChildren: modelData.children.length > 0 && !root.compact
                                property bool childrenMade: false
                                objectName: "treeBranch"
                                width: parent.width
                                implicitHeight: Math.max(box.implicitHeight, branch.hasChildren ? rows.implicitHeight : 0)
                                // Back over the column's padding, from the spine to the box.
                                Rectangle {
                                    x: -12
                                    y: Math.round((branch.height - 1) / 2)
                                    width: 12
                                    height: 1
                                    color: Color.hairlineStrong
                                }
                                TimedElement {
                                    id: box
                                    objectName: "treeBranchBox"
                                    width: root.compact ? branch.width
                                                        : Math.min(260, (branch.width - (branch.hasChildren ? 14 : 0)) / 2)
                                    y: Math.round((branch.height - height) / 2)
                                    implicitHeight: boxText.implicitHeight + 16
                                    timed: branch.modelData.timed
                                    accessibleName: branch.modelData.label
                                    onClicked: root.seek(branch.modelData.seekTo)
                                    radius: 8
                                    color: branch.modelData.fill || "transparent"
                                    DashedOutline { anchors.fill: parent; color: branch.modelData.border; radius: 8 }
                                    Column {
                                        id: boxText
                                        x: 10; y: 8
                                        width: parent.width - 20
                                        spacing: 3
                                        Text {
                                            width: parent.width
                                            text: branch.modelData.label
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: FrameworkDiagrams.sans13Bold
                                            color: Color.ink
                                        }
                                        Text {
                                            objectName: "treeBranchNote"
                                            visible: text.length > 0
                                            width: parent.width
                                            text: branch.modelData.note
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: FrameworkDiagrams.sans11
                                            color: branch.modelData.noteColor
                                        }
                                    }
                                }
                                Rectangle {
                                    visible: branch.hasChildren
                                    x: box.width
                                    y: Math.round((branch.height - 1) / 2)
                                    width: 14
                                    height: 1
                                    color: Color.hairlineStrong
                                }
                                Loader {
                                    id: rows
                                    objectName: "treeChildren"
                                    visible: branch.hasChildren
                                    // Once made, kept while compact hides them: crossing the
                                    // compact width back would make every row again.
                                    active: branch.hasChildren || branch.childrenMade
                                    onLoaded: branch.childrenMade = true
                                    x: box.width + 14
                                    width: Math.max(0, branch.width - x)
                                    y: Math.round((branch.height - height) / 2)
                                    sourceComponent: subBranches
                                    readonly property var children_: branch.modelData.children
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    TimedElement {
        objectName: "treeAnswer"
        visible: root.tree.hasAnswer
        width: parent.width
        implicitHeight: answerRow.implicitHeight + 24
        timed: root.tree.answerTimed === true
        accessibleName: answerText.text
        onClicked: root.seek(root.tree.answerSeekTo)
        radius: 8
        color: Color.paperSunken
        RowLayout {
            id: answerRow
            x: 14; y: 12
            width: parent.width - 28
            spacing: 12
            PageEyebrow {
                Layout.alignment: Qt.AlignBaseline
                label: root.tree.answerEyebrow || ""
                size: 10
            }
            Text {
                id: answerText
                objectName: "treeAnswerText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBaseline
                // Escaped by the builder: only its own bold is markup.
                text: root.tree.answer || ""
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                font: FrameworkDiagrams.sans13
                color: Color.inkSoft
            }
        }
    }

    Rectangle {
        objectName: "treeRule"
        width: parent.width
        implicitHeight: 1
        color: Color.hairline
    }

    FrameworkNote {
        width: parent.width
        text: root.tree.note
    }

    Component {
        id: subBranches
        Item {
            id: column
            readonly property var rows: parent ? parent.children_ : []
            implicitHeight: rowsColumn.implicitHeight
            Rectangle {
                y: 14
                width: 1
                height: Math.max(0, parent.height - 28)
                color: Color.hairlineStrong
            }
            Column {
                id: rowsColumn
                width: parent.width
                spacing: 6
                Repeater {
                    model: column.rows
                    // The row is the box itself, its tick to the spine drawn out to its left:
                    // a tree holds many of them, so each is as few items as it can be.
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "treeSubBranch"
                        x: 10
                        width: rowsColumn.width - 10
                        height: 28
                        radius: 6
                        color: modelData.fill || "transparent"
                        Rectangle { x: -10; y: 14; width: 10; height: 1; color: Color.hairlineStrong }
                        DashedOutline { anchors.fill: parent; color: modelData.border; radius: 6 }
                        // One line that gives way to the status word, at least 4 points from it.
                        Text {
                            x: 10
                            width: Math.min(implicitWidth, parent.width - 20 - 4 - 8 - status.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.label
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: FrameworkDiagrams.sans12DemiBold
                            color: Color.ink
                        }
                        StatusLabel {
                            id: status
                            anchors.right: parent.right
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            status: modelData.status
                        }
                    }
                }
            }
        }
    }
}
