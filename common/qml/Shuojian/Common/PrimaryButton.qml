import QtQuick
import Shuojian.Common

// The accent button. While `enabled` is false it shows muted text on the control colour and
// takes no clicks (Item.enabled switches the mouse area off) and no keyboard focus.
Item {
    id: root
    property string title
    signal action()

    implicitWidth: label.implicitWidth + 40
    implicitHeight: label.implicitHeight + 16
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
    Keys.onShortcutOverride: event => KeyPress.claim(event)

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: root.enabled ? Theme.accent : Theme.control
        opacity: mouse.pressed ? 0.8 : 1
    }
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: root.title
        font.pixelSize: 14
        font.bold: true
        color: root.enabled ? Theme.onAccent : Theme.muted
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: 9 }
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: if (root.enabled) root.action()
}
