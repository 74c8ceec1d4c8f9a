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
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        onClicked: root.action()
    }
    Accessible.role: Accessible.Button
    Accessible.name: root.text
    Accessible.onPressAction: if (root.enabled) root.action()
}
