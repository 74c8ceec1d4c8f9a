import QtQuick
import Shuojian.Common

// The sign-in button, 220 × 36: black with white text in the light appearance, white with black
// text in the dark one. The style is taken when the button is made and kept, like a system
// button's; the section makes it anew each time it shows the signed-out phase.
Item {
    id: root
    signal action()
    property bool whiteStyle: false
    Component.onCompleted: whiteStyle = Theme.dark

    width: 220
    height: 36
    implicitWidth: 220
    implicitHeight: 36
    activeFocusOnTab: true
    Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }

    Rectangle {
        objectName: "face"
        anchors.fill: parent
        radius: 6
        color: root.whiteStyle ? "white" : "black"
        border.color: root.whiteStyle ? "black" : "transparent"
        border.width: root.whiteStyle ? 1 : 0
        opacity: mouse.pressed ? 0.8 : 1
    }
    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 16)
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: L10n.text("使用 Apple 登入")
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: root.whiteStyle ? "black" : "white"
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: root.action()
    }
    FocusRing { baseRadius: 6 }
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    Accessible.onPressAction: root.action()
}
