import QtQuick
import Shuojian.Common

// A small progress indicator: a faint ring with a dot running round it while visible.
Item {
    id: root
    property real size: 16
    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.muted
        opacity: 0.35
    }
    Item {
        id: arm
        anchors.fill: parent
        Rectangle {
            x: (root.width - width) / 2
            y: 0
            width: 4
            height: 4
            radius: 2
            color: Theme.muted
        }
        RotationAnimation on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
