import QtQuick
import Tessarine

// A percentage whose digits all take the width of the widest, so it does not jitter as it
// counts up.
Row {
    id: digits
    property string text
    FontMetrics { id: metrics; font: BrandFont.sans(12) }
    readonly property real digitWidth: {
        let widest = 0
        for (let d = 0; d <= 9; ++d)
            widest = Math.max(widest, metrics.advanceWidth(String(d)))
        return Math.ceil(widest)
    }
    Repeater {
        model: digits.text.split("")
        delegate: Text {
            required property string modelData
            width: /[0-9]/.test(modelData) ? digits.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            textFormat: Text.PlainText
            font: BrandFont.sans(12)
            color: Color.inkSubtle
        }
    }
}
