import QtQuick
import Shuojian.Common

// A status capsule: a dot (success or accent) and a text; a click runs the action when enabled.
Rectangle {
    id: root
    property bool ok: true
    property string text
    signal action()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Theme.cardBg
    border.color: Theme.cardBorder
    border.width: 1
    // Only a chip that can fix something is a control: the others are disabled, out of the Tab chain.
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            objectName: "dot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.ok ? Theme.success : Theme.accent
        }
        Text {
            textFormat: Text.PlainText
            text: root.text
            font.pixelSize: 13
            color: Theme.text
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: root.radius }
    // A chip that fixes nothing is a status to a screen reader, not a button that does nothing.
    Accessible.role: root.enabled ? Accessible.Button : Accessible.StaticText
    Accessible.name: root.text
    Accessible.onPressAction: if (root.enabled) root.action()
}
