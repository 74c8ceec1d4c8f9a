import QtQuick
import Shuojian.Common

// A switch tinted with the accent. `checked` is the caller's binding; a click reports the wish
// through `toggled` and the caller writes it back.
Item {
    id: root
    property bool checked: false
    property string label
    signal toggled(bool on)

    implicitWidth: 38
    implicitHeight: 22
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.toggled(!root.checked) }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? Theme.accent : Theme.control
        border.color: Theme.cardBorder
        border.width: root.checked ? 0 : 1
    }
    Rectangle {
        width: parent.height - 4
        height: width
        radius: width / 2
        y: 2
        x: root.checked ? parent.width - width - 2 : 2
        color: "white"
        border.color: Qt.rgba(0, 0, 0, 0.15)
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled(!root.checked)
    }
    FocusRing { baseRadius: root.height / 2 }
    Accessible.role: Accessible.CheckBox
    Accessible.name: root.label
    Accessible.checked: root.checked
    Accessible.onToggleAction: if (root.enabled) root.toggled(!root.checked)
    // Handled here: a press left to the accessibility layer flips `checked` itself, which breaks
    // the caller's binding and stores nothing.
    Accessible.onPressAction: if (root.enabled) root.toggled(!root.checked)
}
