import QtQuick
import Tessarine

// A framework part's status word as the diagrams show it: its title in small tracked capitals in
// the status colour; empty for "unknown".
Text {
    property string status
    objectName: "statusLabel"
    text: FrameworkDiagrams.statusLabel(status)
    textFormat: Text.PlainText
    font: FrameworkDiagrams.statusFont
    color: FrameworkDiagrams.statusColor(status)
}
