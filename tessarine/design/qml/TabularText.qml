import QtQuick
import Tessarine

// A line whose digits stand in cells of equal width, for numbers set in a face whose figures are
// proportional (the brand serif has no tabular ones): each digit centred in a cell as wide as the
// face's widest digit, the text between digits as one run at its own width. Plain text, one line;
// its baseline is the face's ascent, so it aligns on baselines like a Text.
Row {
    id: root
    property string text
    property font font
    property color color: Color.ink
    // The width of one digit's cell.
    readonly property real digitWidth: {
        let widest = 0
        for (const digit of "0123456789")
            widest = Math.max(widest, metrics.advanceWidth(digit))
        return Math.ceil(widest)
    }

    baselineOffset: metrics.ascent
    FontMetrics { id: metrics; font: root.font }

    Repeater {
        model: root.text.match(/[0-9]|[^0-9]+/g) || []
        Text {
            required property string modelData
            readonly property bool digit: modelData >= "0" && modelData <= "9"
            objectName: digit ? "tabularDigit" : "tabularRun"
            width: digit ? root.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            textFormat: Text.PlainText
            font: root.font
            color: root.color
        }
    }
}
