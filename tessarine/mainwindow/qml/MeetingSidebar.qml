import QtQuick
import QtQuick.Controls as Controls
import QtQuick.Shapes
import Tessarine

// The left column of the main window: nine destinations and, at the bottom, the signed-in user
// that opens the settings.
Rectangle {
    id: root
    objectName: "meetingSidebar"
    required property SelectionBinding selection
    // The main window's model, whose showSettings the settings row sets.
    required property MainViewModel window
    property ProfileStore profileStore: null

    color: Color.paperSunken

    readonly property var destinations: [
        { title: qsTr("Home"), icon: "house", kind: SidebarKind.Home },
        { title: qsTr("Meetings"), icon: "calendar", kind: SidebarKind.Meetings },
        { title: qsTr("Chat"), icon: "bubble.left.and.bubble.right", kind: SidebarKind.Chat },
        { title: qsTr("Practice"), icon: "dumbbell", kind: SidebarKind.Roleplay },
        { title: qsTr("People"), icon: "person.crop.circle", kind: SidebarKind.People },
        { title: qsTr("Jobs"), icon: "briefcase", kind: SidebarKind.Jobs },
        { title: qsTr("About Me"), icon: "person.text.rectangle", kind: SidebarKind.AboutMe },
        { title: qsTr("Feedback"), icon: "person.3", kind: SidebarKind.Feedback360 },
        { title: qsTr("Help"), icon: "questionmark.circle", kind: SidebarKind.Support }
    ]

    Column {
        id: rows
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 8 }
        spacing: 2
        Repeater {
            model: root.destinations
            delegate: Item {
                id: row
                required property var modelData
                required property int index
                objectName: "sidebarRow_" + index
                // Only the exact case marks a row: an open meeting marks no "Meetings".
                readonly property bool isSelected: root.selection.hasValue
                    && root.selection.is(Selection.of(modelData.kind))
                readonly property bool hovering: hover.hovered
                width: rows.width
                height: label.implicitHeight + 14

                HoverHandler { id: hover }
                Rectangle {
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10 }
                    radius: 10
                    color: row.isSelected ? Color.forestTint : row.hovering ? Color.sand : "transparent"
                    Row {
                        id: label
                        anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                        spacing: 10
                        readonly property color tint: row.isSelected ? Color.forest
                            : row.hovering ? Color.ink : Color.inkMuted
                        Icon {
                            width: 22; height: 17; y: -1
                            symbol: row.modelData.icon
                            size: 17
                            color: label.tint
                        }
                        Text {
                            objectName: "sidebarRowTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font: BrandFont.sans(15, row.isSelected ? Font.DemiBold : Font.Medium)
                            color: label.tint
                        }
                    }
                }
                TapHandler {
                    onTapped: root.selection.value = Selection.of(row.modelData.kind)
                }
            }
        }
    }

    Rectangle {
        id: rule
        anchors { left: parent.left; right: parent.right; bottom: settingsRow.top }
        height: 1
        color: Color.hairline
    }

    Item {
        id: settingsRow
        objectName: "settingsRow"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: settingsLabel.implicitHeight + 16
        readonly property string avatarUrl: root.profileStore ? root.profileStore.avatarUrl : ""
        readonly property string fullName: root.profileStore ? root.profileStore.fullName : ""
        // Only web addresses are loaded; anything else shows the gear.
        readonly property bool hasAvatar: /^https?:\/\/[^\s]+$/i.test(avatarUrl)

        Controls.ToolTip.visible: settingsHover.hovered
        Controls.ToolTip.text: qsTr("Settings")
        Controls.ToolTip.delay: 600
        HoverHandler { id: settingsHover }
        TapHandler { onTapped: root.window.showSettings = true }

        Row {
            id: settingsLabel
            anchors { left: parent.left; leftMargin: 12; right: parent.right; rightMargin: 12
                      verticalCenter: parent.verticalCenter }
            spacing: 8
            Item {
                width: settingsRow.hasAvatar ? 24 : gear.implicitWidth
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                Image {
                    id: avatar
                    objectName: "avatarImage"
                    anchors.fill: parent
                    visible: settingsRow.hasAvatar && status === Image.Ready
                    source: settingsRow.hasAvatar ? settingsRow.avatarUrl : ""
                    sourceSize: Qt.size(24 * Screen.devicePixelRatio, 24 * Screen.devicePixelRatio)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: true
                }
                // The avatar is a circle: its square's corners are covered in the sidebar's
                // colour (Qt Quick clips only to rectangles).
                Shape {
                    objectName: "avatarMask"
                    anchors.fill: parent
                    visible: avatar.visible
                    antialiasing: true
                    ShapePath {
                        fillColor: root.color
                        strokeColor: "transparent"
                        fillRule: ShapePath.OddEvenFill
                        startX: 0; startY: 0
                        PathLine { x: 24; y: 0 }
                        PathLine { x: 24; y: 24 }
                        PathLine { x: 0; y: 24 }
                        PathLine { x: 0; y: 0 }
                        PathMove { x: 24; y: 12 }
                        PathArc { x: 0; y: 12; radiusX: 12; radiusY: 12 }
                        PathArc { x: 24; y: 12; radiusX: 12; radiusY: 12 }
                    }
                }
                Icon {
                    id: gear
                    objectName: "avatarGear"
                    anchors.centerIn: parent
                    visible: !avatar.visible
                    symbol: "gear"
                    size: 16
                    color: Color.inkSubtle
                }
            }
            Text {
                objectName: "profileName"
                visible: settingsRow.fullName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, settingsLabel.width - 32)
                text: settingsRow.fullName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: BrandFont.sans(13, Font.Medium)
                color: Color.inkMuted
            }
        }
    }
}
