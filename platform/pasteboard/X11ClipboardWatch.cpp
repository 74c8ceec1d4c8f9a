/*
 * Subscribes to owner changes in the constructor and turns the first one into a lasting "changed".
 * Each check first makes a round trip, which pulls earlier events into xcb's queue, then searches
 * that queue; the order matters because seen() doesn't read the socket. Any failure counts as a
 * change.
 */
#include "platform/pasteboard/X11ClipboardWatch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

// Each early return leaves changed_ at its initial true.
X11ClipboardWatch::X11ClipboardWatch() {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_))
        return;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (!ext || !ext->present)
        return;
    firstEvent_ = ext->first_event;
    // XFixes requires a client to negotiate the version before its other requests.
    auto* version = xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr);
    if (!version)
        return;
    free(version);
    const char name[] = "CLIPBOARD";
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
    if (!atom)
        return;
    const xcb_atom_t clipboard = atom->atom;
    free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_xfixes_select_selection_input(c_, root, clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The server has taken the request before anybody reads the clipboard on another connection.
    changed_ = !sync();
}

X11ClipboardWatch::~X11ClipboardWatch() { xcb_disconnect(c_); }

// The focus itself is of no interest; the request merely forces a reply.
bool X11ClipboardWatch::sync() {
    auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const bool answered = r != nullptr;
    free(r);
    return answered && !xcb_connection_has_error(c_);
}

bool X11ClipboardWatch::seen() {
    bool hit = false;
    // Empties the queue even after a hit, so every event is freed.
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c_)) {
        hit = hit || (e->response_type & 0x7f) == firstEvent_ + XCB_XFIXES_SELECTION_NOTIFY;
        free(e);
    }
    return hit;
}

bool X11ClipboardWatch::changed() {
    if (changed_)
        return true;
    changed_ = !sync() || seen();
    return changed_;
}
