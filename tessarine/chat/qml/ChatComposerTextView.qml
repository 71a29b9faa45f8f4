import QtQuick
import QtQuick.Controls as Controls
import Tessarine

// The multi-line field in which the user writes to the coach: it grows with its text from
// `minLines` to `maxLines` lines and then scrolls, sends on Return and breaks the line on
// Shift-Return or Alt-Return (Option on a Mac keyboard). While an input method is composing,
// Return confirms the composition. Pasted text arrives as plain text; spelling is checked as
// the user types.
//
// The host owns the text and the focus: it binds `text` and `focused`, and follows `edited`
// and `focusReported`. Neither echoes back: a value that came from the field is not written
// into it again, so typing keeps the cursor where it is.
Item {
    id: root
    property string text
    property string placeholder
    property font font: BrandFont.sans(15)
    property int minLines: 1
    property int maxLines: 5
    property bool focused: false
    property bool editable: true
    readonly property alias textArea: area
    signal submitted()
    signal edited(string text)
    signal focusReported(bool focused)

    FontMetrics {
        id: metrics
        font: root.font
    }
    readonly property real lineHeight: Math.ceil(metrics.height)
    readonly property real minimumHeight: lineHeight * minLines + 4
    readonly property real maximumHeight: lineHeight * maxLines + 4
    // Only changes of more than half a point move the layout, so it never oscillates.
    property real measuredHeight: 0
    function remeasure() {
        const next = Math.ceil(Math.min(maximumHeight, Math.max(minimumHeight, area.contentHeight + 4)))
        if (Math.abs(next - measuredHeight) > 0.5)
            measuredHeight = next
    }

    implicitWidth: 240
    implicitHeight: Math.max(measuredHeight, minimumHeight)

    onTextChanged: {
        if (area.text !== root.text) {
            area.text = root.text
            Qt.callLater(root.remeasure)
        }
    }
    onFocusedChanged: {
        if (root.focused && !area.activeFocus)
            Qt.callLater(() => area.forceActiveFocus())
        else if (!root.focused && area.activeFocus)
            Qt.callLater(() => { area.focus = false })
    }
    onWidthChanged: Qt.callLater(root.remeasure)
    Component.onCompleted: {
        area.text = root.text
        remeasure()
        if (root.focused)
            Qt.callLater(() => area.forceActiveFocus())
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: area.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Controls.ScrollBar.vertical: Controls.ScrollBar {
            objectName: "composerScrollBar"
            policy: area.contentHeight + 4 > root.maximumHeight ? Controls.ScrollBar.AsNeeded
                                                                : Controls.ScrollBar.AlwaysOff
        }

        Controls.TextArea.flickable: Controls.TextArea {
            id: area
            objectName: "composerTextArea"
            font: root.font
            color: Color.ink
            placeholderText: root.placeholder
            placeholderTextColor: Color.inkFaint
            selectionColor: Color.forestTint
            selectedTextColor: Color.ink
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: !root.editable
            selectByMouse: true
            persistentSelection: false
            leftPadding: 2
            rightPadding: 2
            topPadding: 2
            bottomPadding: 2
            background: null

            onTextChanged: {
                if (text !== root.text)
                    root.edited(text)
                root.remeasure()
            }
            onActiveFocusChanged: {
                const now = activeFocus
                Qt.callLater(() => { if (root.focused !== now) root.focusReported(now) })
            }

            Keys.onPressed: event => {
                if (area.inputMethodComposing) {
                    // Return confirms the composition; nothing is sent and no line is broken.
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        Qt.inputMethod.commit()
                        event.accepted = true
                    } else {
                        event.accepted = false
                    }
                    return
                }
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    if (event.modifiers & (Qt.ShiftModifier | Qt.AltModifier)) {
                        if (root.editable)
                            area.insert(area.cursorPosition, "\n")
                    } else {
                        root.submitted()
                    }
                    event.accepted = true
                } else if (event.key === Qt.Key_Tab) {
                    area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    event.accepted = true
                } else if (event.key === Qt.Key_Backtab) {
                    area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    event.accepted = true
                }
            }
        }
    }

    SpellHighlighter {
        document: area.textDocument
    }
}
