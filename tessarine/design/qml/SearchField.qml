import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Tessarine

// The search box of the list pages: a magnifier, the text and, while there is text, a button that
// clears it. `text` follows what is typed and may be set from outside.
Rectangle {
    id: root
    property string text: ""
    property string placeholderText: qsTr("Search...")
    readonly property alias field: input

    implicitWidth: 240
    implicitHeight: 36
    radius: 10
    color: Color.paperRaised
    border.color: Color.hairline
    border.width: 1

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8
        Icon { symbol: "magnifyingglass"; size: 13; color: Color.inkSubtle }
        BrandTextField {
            id: input
            objectName: "searchField"
            Layout.fillWidth: true
            leftPadding: 0
            rightPadding: 0
            text: root.text
            onTextEdited: root.text = text
            placeholderText: root.placeholderText
            background: Item {}
        }
        T.AbstractButton {
            objectName: "clearSearch"
            visible: root.text.length > 0
            implicitWidth: clearGlyph.implicitWidth
            implicitHeight: clearGlyph.implicitHeight
            onClicked: root.text = ""
            contentItem: Icon { id: clearGlyph; symbol: "xmark.circle.fill"; size: 14; color: Color.inkSubtle }
        }
    }
}
