pragma Singleton
import QtQml

// Keyboard activation of our own buttons. In a handler of the focused control:
//     Keys.onPressed: event => { if (KeyPress.activates(event)) root.action() }
//     Keys.onShortcutOverride: event => KeyPress.claim(event)
// Space, Return and Enter press it (a held key's repeats are swallowed, not repeated); claim keeps
// those keys for the control where a window shortcut would take them first (a sheet's Return).
QtObject {
    function isPress(event) {
        return (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                && (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) === 0
    }
    function activates(event) {
        if (!isPress(event))
            return false
        event.accepted = true
        return !event.isAutoRepeat
    }
    function claim(event) {
        if (isPress(event))
            event.accepted = true
    }
}
