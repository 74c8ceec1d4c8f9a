#include "platform/x11/XServer.h"

#include <xcb/xcb.h>

namespace XServer {

bool answers(const QByteArray& display) {
    if (display.isEmpty())
        return false;
    // xcb_connect never returns null: a failed connection is an object in the error state.
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

}  // namespace XServer
