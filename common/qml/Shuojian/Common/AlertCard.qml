import QtQuick
import Shuojian.Common

// A warning card: like Card, 12 apart, with a faint accent tint and an accent outline.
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
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08)
        border.color: Theme.accent
        border.width: 1.5
    }
    Column {
        id: stack
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12
    }
}
