import QtQuick
import Shuojian.Common

// A plain button that shows only its own face: the title on a rounded fill, optionally outlined.
// The callers choose the face (the send button, the filled and outlined contact buttons, the
// delete button); a disabled button takes no clicks.
Item {
    id: root
    property string title
    property color fill: Theme.accent
    property color textColor: Theme.onAccent
    property color outline: "transparent"
    property real outlineWidth: 0
    property int fontSize: 13
    property int fontWeight: Font.DemiBold
    property real padH: 14
    property real padV: 6
    property real radius: 8
    signal action()

    implicitWidth: label.implicitWidth + 2 * padH
    implicitHeight: label.implicitHeight + 2 * padV
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
    Keys.onShortcutOverride: event => KeyPress.claim(event)

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.fill
        border.color: root.outline
        border.width: root.outlineWidth
        opacity: mouse.pressed ? 0.8 : 1
    }
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: root.title
        font.pixelSize: root.fontSize
        font.weight: root.fontWeight
        color: root.textColor
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: root.radius }
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: if (root.enabled) root.action()
}
