import QtQuick
import Shuojian.Common

// "立即更新" on the accent: full width in the forced card, fitted to its label elsewhere.
Rectangle {
    id: root
    property bool full: false
    signal action()

    implicitWidth: label.implicitWidth + (full ? 0 : 44)
    height: label.implicitHeight + (full ? 24 : 22)
    width: implicitWidth
    radius: 10
    color: Theme.accent
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
    Text {
        id: label
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: L10n.text("立即更新")
        font.pixelSize: root.full ? 16 : 15
        font.bold: true
        color: Theme.dark ? "#1C1C1E" : "white"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: root.radius }
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: root.action()
}
