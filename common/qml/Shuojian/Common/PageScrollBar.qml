import QtQuick
import Shuojian.Common

// A vertical scroll bar for a Flickable, shown only while its content is taller than it: the
// handle follows the view, can be dragged, and a click on the track moves one page. Our own, so
// the views need no controls module (its libraries stay loaded once imported).
Item {
    id: root
    property Flickable flickable
    property color color: Theme.muted
    readonly property real ratio: flickable && flickable.contentHeight > 0 ? Math.min(1, flickable.height / flickable.contentHeight) : 1
    readonly property real travel: Math.max(0, flickable ? flickable.contentHeight - flickable.height : 0)

    width: 10
    visible: ratio < 1

    Rectangle {
        id: handle
        objectName: "scrollHandle"
        x: 2
        width: root.width - 4
        height: Math.max(24, root.height * root.ratio)
        y: root.travel > 0 ? (root.height - height) * Math.min(1, Math.max(0, root.flickable.contentY / root.travel)) : 0
        radius: width / 2
        color: root.color
        opacity: drag.pressed || drag.containsMouse ? 0.8 : 0.45
    }
    MouseArea {
        id: drag
        anchors.fill: parent
        hoverEnabled: true
        property real grab: -1  // where on the handle the press was; -1: on the track
        onPressed: function (mouse) {
            if (mouse.y >= handle.y && mouse.y <= handle.y + handle.height) {
                grab = mouse.y - handle.y
            } else {
                grab = -1
                const page = root.flickable.height * (mouse.y < handle.y ? -1 : 1)
                root.flickable.contentY = Math.min(root.travel, Math.max(0, root.flickable.contentY + page))
            }
        }
        onPositionChanged: function (mouse) {
            if (!pressed || grab < 0 || root.height <= handle.height)
                return
            const f = (mouse.y - grab) / (root.height - handle.height)
            root.flickable.contentY = root.travel * Math.min(1, Math.max(0, f))
        }
    }
}
