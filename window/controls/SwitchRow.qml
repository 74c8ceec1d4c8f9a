import QtQuick
import Shuojian.Common

// A title (with an optional note under it) and a switch at the far side.
Item {
    id: root
    property string title
    property string note
    property bool checked
    signal toggled(bool on)

    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight) + 8

    Column {
        id: texts
        y: 4
        width: root.width - toggle.width - 12
        spacing: 3
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.title
            font.pixelSize: 15
            color: Theme.text
        }
        Text {
            visible: root.note !== ""
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: root.note
            font.pixelSize: 12
            color: Theme.muted
        }
    }
    Toggle {
        id: toggle
        objectName: "toggle"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        label: root.title
        Accessible.description: root.note
        checked: root.checked
        onToggled: on => root.toggled(on)
    }
}
