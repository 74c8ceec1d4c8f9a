import QtQuick
import Shuojian.Common

// The quiet button on the control colour; always enabled.
Item {
    id: root
    property string title
    signal action()

    implicitWidth: label.implicitWidth + 28
    implicitHeight: label.implicitHeight + 12
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
    Keys.onShortcutOverride: event => KeyPress.claim(event)

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.control
        opacity: mouse.pressed ? 0.8 : 1
    }
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: root.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Theme.text
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: 8 }
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: root.action()
}
