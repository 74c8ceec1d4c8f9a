import QtQuick

// Keeps the keyboard focus on something that shows. Hiding a control does not take the focus from
// it, and disabling one drops the focus to the window: either way Tab would go on from a place no
// one sees, or from the top. When the focused control is hidden or disabled (its card closed, its
// check running), the focus moves on to the first control after the part that went (else it
// leaves). One per window, anywhere in it.
Item {
    id: keeper
    readonly property Item focused: Window.activeFocusItem
    readonly property bool focusedShows: focused ? focused.visible && focused.enabled : true
    property Item lastStop: null

    function goOnFrom(f) {
        // The part that went: the outermost hidden one, or the control itself.
        let gone = f
        while (gone.parent && !gone.parent.visible)
            gone = gone.parent
        const next = gone.nextItemInFocusChain(true)
        if (next && next !== f && next.visible && next.enabled)
            next.forceActiveFocus(Qt.TabFocusReason)
        else
            f.focus = false
    }
    function settle() {
        if (focused && !focusedShows)
            goOnFrom(focused)
        else if (lastStop && !lastStop.enabled && lastStop.visible && !(focused && focused.activeFocusOnTab))
            goOnFrom(lastStop)
    }

    onFocusedChanged: {
        if (focused && focused.activeFocusOnTab && focused.visible && focused.enabled)
            lastStop = focused
        else
            Qt.callLater(settle)
    }
    // Once the bindings and loaders the change set off have settled.
    onFocusedShowsChanged: if (!focusedShows) Qt.callLater(settle)
}
