import QtQuick
import Shuojian.Common

// A label at the leading edge and a control (the row's one child) at the far side.
Item {
    id: root
    property string label
    default property alias trailing: slot.data
    property real trailingWidth: slot.childrenRect.width

    implicitHeight: Math.max(text.implicitHeight, slot.childrenRect.height) + 8

    Text {
        id: text
        anchors.verticalCenter: parent.verticalCenter
        width: root.width - root.trailingWidth - 12
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: root.label
        font.pixelSize: 15
        color: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: root.label
    }
    Item {
        id: slot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
