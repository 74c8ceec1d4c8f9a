import QtQuick
import Shuojian.Common

// A plain text button in the accent colour.
Text {
    id: root
    signal action()
    property int size: 13
    textFormat: Text.PlainText
    font.pixelSize: size
    font.bold: true
    color: enabled ? Theme.accent : Theme.muted
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
    Keys.onShortcutOverride: event => KeyPress.claim(event)
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        onClicked: root.action()
    }
    FocusRing { baseRadius: 4 }
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: if (root.enabled) root.action()
}
