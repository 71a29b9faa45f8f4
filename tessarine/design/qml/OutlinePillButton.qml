import QtQuick
import QtQuick.Templates as T
import Tessarine

// A light capsule for secondary actions. Pressing changes colours only; disabled halves the
// opacity of the whole pill; only the capsule takes clicks.
T.Button {
    id: root
    property outlinePillStyle pillStyle: PillStyles.outline
    property string symbol
    // The symbol takes the label's size unless the page sets another (a play or pause mark reads
    // smaller than the text beside it, closer to it).
    property real symbolSize: pillStyle.fontSize
    // The symbol's own weight where it differs from the regular one.
    property int symbolWeight: Font.Normal
    property real labelSpacing: 6
    // Work under way: a small spinner stands before the text.
    property bool busy: false

    implicitHeight: pillStyle.height
    implicitWidth: label.implicitWidth + 2 * pillStyle.horizontalPadding
    leftPadding: pillStyle.horizontalPadding
    rightPadding: pillStyle.horizontalPadding
    opacity: PillStyles.disabledOpacity(enabled)
    containmentMask: CapsuleMask { target: root }
    // A row aligned on its texts' baselines sets the pill on its label's.
    baselineOffset: label.y + text.y + text.baselineOffset

    contentItem: Row {
        id: label
        spacing: root.labelSpacing
        Spinner {
            objectName: "pillSpinner"
            visible: root.busy
            running: visible
            width: 14
            height: 14
            y: (parent.height - height) / 2
            color: text.color
        }
        Icon {
            objectName: "pillSymbol"
            visible: root.symbol.length > 0
            symbol: root.symbol
            size: root.symbolSize
            font.weight: root.symbolWeight
            color: text.color
            height: parent.height
        }
        Text {
            id: text
            height: root.availableHeight
            verticalAlignment: Text.AlignVCenter
            text: root.text
            textFormat: Text.PlainText
            font: BrandFont.sans(root.pillStyle.fontSize, root.pillStyle.weight)
            color: PillStyles.outlineForeground(root.pillStyle, root.down)
        }
    }

    background: Rectangle {
        radius: height / 2
        color: Color.paperRaised
        border.width: 1
        border.color: PillStyles.outlineBorder(root.pillStyle, root.down)
    }
}
