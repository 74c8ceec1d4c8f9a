/*
 * Resolves the compositing manager's selection once, on a connection of its own, then asks the
 * server for its owner on each query, so a manager that starts or stops later is noticed.
 */
#include "platform/x11/Compositor.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>  // free

struct Compositor::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
};

Compositor::Compositor() : d_(std::make_unique<Impl>()) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    // The selection is per screen: screen 0 gives "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!r) {
        xcb_disconnect(c);
        return;
    }
    d_->selection = r->atom;
    free(r);
    // Set last, so a non-null conn also means that selection is resolved; the early returns leave
    // it null.
    d_->conn = c;
}

Compositor::~Compositor() {
    if (d_->conn)
        xcb_disconnect(d_->conn);
}

bool Compositor::connected() const { return d_->conn != nullptr; }

bool Compositor::active() const {
    if (!d_->conn)
        return true;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(d_->conn, xcb_get_selection_owner(d_->conn, d_->selection), nullptr);
    // A failed reply is answered like a missing server.
    if (!r)
        return true;
    const bool owned = r->owner != XCB_NONE;
    free(r);
    return owned;
}
