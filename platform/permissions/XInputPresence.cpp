/*
 * Answers whether the raw-input tap can be made, keeping the connection a successful probe hands
 * back; the lock is held for the whole check, so concurrent callers take turns.
 */
#include "platform/permissions/XInputPresence.h"

#include "platform/eventtap/X11EventTap.h"

#include <xcb/xcb.h>

#include <cstdlib>

XInputPresence::~XInputPresence() {
    if (conn_)
        xcb_disconnect(conn_);
}

bool XInputPresence::available() {
    std::lock_guard<std::mutex> g(m_);
    if (conn_) {
        // A round trip tells a live display from one that went away.
        xcb_generic_error_t* err = nullptr;
        // The reply itself is not needed; free accepts whichever pointer is null.
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), &err));
        free(err);
        if (!xcb_connection_has_error(conn_))
            return true;
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }
    xcb_connection_t* c = nullptr;
    if (!X11EventTap::probe(&c))
        return false;
    conn_ = c;
    return true;
}
