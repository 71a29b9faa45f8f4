import QtQuick
import QtQuick.Templates as T
import Tessarine

// A solid capsule with white bold text for primary actions, optionally with a soft mint glow:
// the capsule's shadow blurred over 13 points, 10 down.
T.Button {
    id: root
    property filledPillStyle pillStyle: PillStyles.filled
    property string symbol
    // Work under way: a small spinner stands before the text.
    property bool busy: false
    // The symbol after the text (an arrow that leads on) instead of before it.
    property bool symbolAfterText: false
    // The symbol's own size and weight where it differs from the label's.
    property real symbolSize: pillStyle.fontSize
    property int symbolWeight: Font.Normal
    // Between the spinner or symbol and the text.
    property real labelSpacing: 6

    implicitHeight: pillStyle.height
    implicitWidth: label.implicitWidth + 2 * pillStyle.horizontalPadding
    leftPadding: pillStyle.horizontalPadding
    rightPadding: pillStyle.horizontalPadding
    opacity: PillStyles.disabledOpacity(enabled)
    containmentMask: CapsuleMask { target: root }

    // A pill made wider than its label (a full-width "End demo") keeps the label in its middle.
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            objectName: "pillLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            height: parent.height
            spacing: root.labelSpacing
            layoutDirection: root.symbolAfterText ? Qt.RightToLeft : Qt.LeftToRight
            Spinner {
                objectName: "pillSpinner"
                visible: root.busy
                running: visible
                width: 14
                height: 14
                y: (parent.height - height) / 2
                color: "white"
            }
            Icon {
                visible: root.symbol.length > 0
                objectName: "pillSymbol"
                symbol: root.symbol
                size: root.symbolSize
                font.weight: root.symbolWeight
                color: "white"
                height: parent.height
            }
            Text {
                height: root.availableHeight
                verticalAlignment: Text.AlignVCenter
                text: root.text
                textFormat: Text.PlainText
                font: BrandFont.sans(root.pillStyle.fontSize, Font.Bold)
                color: "white"
            }
        }
    }

    background: Item {
        readonly property color glow: PillStyles.filledGlow(root.pillStyle)
        readonly property color fillColor: PillStyles.filledFill(root.pillStyle, root.down)
        SoftShadow {
            objectName: "pillGlow"
            visible: root.pillStyle.shadow
            y: 10
            width: parent.width
            height: parent.height
            radius: height / 2
            blur: 13
            color: parent.glow
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: parent.fillColor
        }
    }
}
