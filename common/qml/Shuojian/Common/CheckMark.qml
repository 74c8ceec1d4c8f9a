import QtQuick
import Shuojian.Common

// A round tick: filled with a white check when `on`, an empty outline otherwise; always 22 × 22.
Item {
    id: root
    property bool on: false

    width: 22
    height: 22
    implicitWidth: 22
    implicitHeight: 22

    Rectangle {
        objectName: "filled"
        anchors.fill: parent
        radius: width / 2
        visible: root.on
        color: Theme.success
    }
    Symbol {
        anchors.centerIn: parent
        visible: root.on
        name: "checkmark"
        size: 11
        weight: Font.ExtraBold
        color: "white"
    }
    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: width / 2
        visible: !root.on
        color: "transparent"
        border.color: Theme.checkOff
        border.width: 2
    }
}
