import QtQuick

// Keeps the keyboard focus on something that shows, in the part of the window it was in. Hiding a
// control does not take the focus from it, and disabling or deleting one drops the focus to an
// enclosing scope: either way Tab would go on from a place no one sees, or from the top. When the
// control the focus was on goes (hidden, disabled, made anew), the focus moves to the nearest
// control that still shows in the innermost part around it that still shows: the next one after
// the gone part, else the first one of that part. A control that declares `property Item
// focusSection` hands the focus to the first control of that part instead (the guide's way
// forward, turned off: the step's own first control). A part that declares `property Item
// focusHeading` is a section: the focus never leaves it for the rest of the window, and with no
// control left in it the focus waits on its heading, with a ring, Tab and Shift+Tab going on from
// there to the heading's neighbours, until a control of the section shows again (a loader's new
// item, a button enabled again), which then takes it. The sheets (popups) are left to themselves;
// when one closes, the control that opened it counts. One per window, anywhere in it.
Item {
    id: keeper
    readonly property Item focused: Window.activeFocusItem
    readonly property bool focusedShows: focused ? focused.visible && focused.enabled : true
    readonly property bool windowActive: Window.active
    // The last control the focus stopped at outside the sheets, then its ancestors up to the window.
    property var trail: []
    // The heading the focus waits on, and its section (null while it waits nowhere).
    property Item parked: null
    property Item parkedIn: null

    function inSheet(item) {
        for (let p = item; p; p = p.parent) {
            const c = String(p)
            if (c.startsWith("QQuickPopupItem") || c.startsWith("QQuickOverlay"))
                return true
        }
        return false
    }
    function within(item, part) {
        for (let p = item; p; p = p.parent)
            if (p === part)
                return true
        return false
    }
    // A deleted item reads as undefined; one let go by its loader has no window any more.
    function shows(item) {
        return item !== null && item !== undefined && item.visible === true && within(item, keeper.Window.contentItem)
    }
    function isStop(item) {
        return item !== null && item.activeFocusOnTab && item.visible && item.enabled
    }
    // The first control in `part` after `from` in the Tab order (round to the part's first one).
    function stopIn(part, from, lost) {
        let it = from
        let first = null
        for (let n = 0; n < 2000; ++n) {
            it = it.nextItemInFocusChain(true)
            if (!it || it === first)
                return null
            if (!first)
                first = it
            if (it !== lost && isStop(it) && within(it, part))
                return it
        }
        return null
    }
    function astray() {
        if (!focused)
            return false
        if (!focused.visible || !focused.enabled)
            return true
        // Fell back to a scope that held the control.
        return trail.indexOf(focused) > 0
    }
    // The focus waits on a section's heading: a stop while it has the focus, so that Tab and
    // Shift+Tab go on from it to its neighbours rather than from the window's top or end.
    function park(heading, section) {
        unpark()
        parked = heading
        parkedIn = section
        heading.activeFocusOnTab = true
        heading.forceActiveFocus(Qt.TabFocusReason)
    }
    function unpark() {
        if (parked)
            parked.activeFocusOnTab = false
        parked = null
        parkedIn = null
    }
    // A control of the waiting section that shows now takes the focus from its heading.
    function unparkToControl() {
        if (!parked || !shows(parkedIn) || !parked.activeFocus)
            return
        const next = stopIn(parkedIn, parked, parked)
        if (next)
            next.forceActiveFocus(Qt.TabFocusReason)
    }
    function rescue() {
        const lost = trail.length > 0 ? trail[0] : null
        // Still there: the focus only fell back to a scope (a sheet closed, a window came back).
        if (lost && shows(lost) && isStop(lost)) {
            lost.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const handTo = lost ? lost.focusSection : undefined
        if (handTo && shows(handTo)) {
            const first = stopIn(handTo, handTo, lost)
            if (first) {
                first.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        for (let i = 1; i < trail.length; ++i) {
            const part = trail[i]
            if (!shows(part))
                continue
            const gone = trail[i - 1]
            const from = gone !== null && gone !== undefined && gone.parent === part ? gone : part
            const next = stopIn(part, from, lost)
            if (next) {
                next.forceActiveFocus(Qt.TabFocusReason)
                return
            }
            const heading = part.focusHeading
            if (heading !== undefined) {
                if (heading && heading.visible) {
                    park(heading, part)
                    return
                }
            }
        }
        if (focused && !focusedShows)
            focused.focus = false
    }
    function settle() {
        if (windowActive && astray())
            rescue()
    }

    onFocusedChanged: {
        if (parked && focused && focused !== parked)
            unpark()
        if (isStop(focused) && !inSheet(focused)) {
            const t = []
            for (let p = focused; p; p = p.parent)
                t.push(p)
            trail = t
        } else {
            Qt.callLater(settle)
        }
    }
    // Once the bindings and loaders the change set off have settled.
    onFocusedShowsChanged: if (!focusedShows) Qt.callLater(settle)
    // A change while the window was in the background is mended once it is back.
    onWindowActiveChanged: if (windowActive) Qt.callLater(settle)

    // What brings a section a control back sets off nothing the keeper could follow (a loader's
    // item made, a model's state): while the focus waits on a heading it looks again now and then.
    Timer {
        interval: 100
        repeat: true
        running: keeper.parked !== null && keeper.windowActive
        onTriggered: keeper.unparkToControl()
    }
    FocusRing {
        parent: keeper.parked ? keeper.parked : keeper
        visible: keeper.parked !== null && parent === keeper.parked && keeper.parked.activeFocus
        gap: 4
        baseRadius: 4
    }
}
