import QtQuick
import Shuojian.Common

// The keyboard focus ring: a 2-point outline while its parent holds the active focus. Clicks give
// our controls no focus, so it shows only after Tab (or a screen reader's move). `gap` is how far
// outside the parent its outer edge runs: 4 leaves 2 clear between ring and parent, so it reads on
// an accent fill too (negative: inside, where a container clips its children at the parent's
// edge); `baseRadius` is the parent's own corner radius.
Rectangle {
    property real gap: 4
    property real baseRadius: 8

    anchors.fill: parent
    anchors.margins: -gap
    radius: Math.max(0, baseRadius + gap)
    z: 100
    visible: parent ? parent.activeFocus === true : false
    color: "transparent"
    border.width: 2
    // The accent in the dark; darkened on the light papers, where the accent alone falls under
    // 3:1 against the window and sidebar backgrounds.
    border.color: Theme.dark ? Theme.accent : Qt.darker(Theme.accent, 1.3)
}
