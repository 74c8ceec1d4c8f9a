import QtQuick
import Shuojian.Common

// A segmented chooser. `options`: a list of [value, title] pairs. `value` is the caller's
// binding: a tap reports the segment's value through `picked`, and the caller writes it back
// (value: model.x; onPicked: v => model.x = v), so the caller's binding stays in charge.
// From the keyboard the chooser is one Tab stop, as a group of radio buttons is on the desktop: Tab
// comes to the selected segment (the first while none is), the arrow keys move the focus and pick
// as they go, Space or Enter picks the focused one. The segment with the focus is the stop even
// where the caller kept its value, so Tab and Shift+Tab always go on to the chooser's neighbours.
Item {
    id: root
    property var options: []
    property string value
    // What the options choose, for a screen reader (each option's description): "排版", "更新方式".
    property string label
    signal picked(string value)
    // The segment that has the keyboard focus (-1: none).
    property int focusedIndex: -1

    readonly property int count: options ? options.length : 0
    readonly property real segmentWidth: count > 0 ? (width - 6 - 3 * (count - 1)) / count : 0

    implicitWidth: Math.max(row.naturalWidth, 0) + 6
    implicitHeight: (count > 0 ? row.segmentHeight : 32) + 6
    width: parent ? parent.width : implicitWidth

    function optionValue(o) { return Array.isArray(o) ? String(o[0]) : String(o.value) }
    function optionTitle(o) { return Array.isArray(o) ? String(o[1]) : String(o.title) }
    readonly property int selectedIndex: {
        for (let i = 0; i < count; ++i)
            if (optionValue(options[i]) === value)
                return i
        return -1
    }
    // The arrows' move: focus and pick the segment at i (none past either end).
    function moveTo(i) {
        const s = i >= 0 && i < count ? repeater.itemAt(i) : null
        if (!s)
            return
        s.forceActiveFocus(Qt.TabFocusReason)
        picked(s.segValue)
    }

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: Theme.segmentTrack
    }

    Row {
        id: row
        x: 3
        y: 3
        spacing: 3
        property real naturalWidth: 0
        property real segmentHeight: 0

        Repeater {
            id: repeater
            model: root.count
            delegate: Item {
                id: segment
                objectName: "segment" + index
                readonly property string segValue: root.optionValue(root.options[index])
                readonly property bool selected: segValue === root.value
                width: root.segmentWidth
                height: label.implicitHeight + 12
                activeFocusOnTab: root.focusedIndex >= 0 ? root.focusedIndex === index
                                                         : selected || (root.selectedIndex < 0 && index === 0)
                onActiveFocusChanged: {
                    if (activeFocus)
                        root.focusedIndex = index
                    else if (root.focusedIndex === index)
                        root.focusedIndex = -1
                }
                Keys.onPressed: event => {
                    if (KeyPress.activates(event)) {
                        root.picked(segment.segValue)
                    } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Up) {
                        root.moveTo(index - 1)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Right || event.key === Qt.Key_Down) {
                        root.moveTo(index + 1)
                        event.accepted = true
                    }
                }
                Component.onCompleted: {
                    row.segmentHeight = Math.max(row.segmentHeight, height);
                    row.naturalWidth += label.implicitWidth + 24 + (index > 0 ? 3 : 0);
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 7
                    color: segment.selected ? Theme.segmentOn : "transparent"
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width)
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: root.optionTitle(root.options[index])
                    font.pixelSize: 14
                    font.weight: segment.selected ? Font.ExtraBold : Font.Normal
                    color: segment.selected ? Theme.accent : Theme.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.picked(segment.segValue)
                }
                FocusRing { gap: 2; baseRadius: 7 }
                Accessible.role: Accessible.RadioButton
                Accessible.name: label.text
                Accessible.checked: segment.selected
                Accessible.description: root.label
                Accessible.onPressAction: root.picked(segment.segValue)
            }
        }
    }
}
