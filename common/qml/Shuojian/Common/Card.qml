import QtQuick
import Shuojian.Common

// A plain card: its children stacked from the top, leading edge, 8 apart, 16 inside the border.
// It takes the full width of its parent.
Item {
    id: root
    default property alias content: stack.data
    property alias spacing: stack.spacing

    width: parent ? parent.width : implicitWidth
    implicitWidth: stack.implicitWidth + 32
    implicitHeight: stack.implicitHeight + 32

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.cardBg
        border.color: Theme.cardBorder
        border.width: 1
    }
    Column {
        id: stack
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8
    }
}
