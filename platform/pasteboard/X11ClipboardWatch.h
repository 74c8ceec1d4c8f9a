#pragma once
// Watches the CLIPBOARD selection for new owners (XFixes), on a connection of its own. The X server
// orders every change of owner against our requests: changed() makes one round trip, after which
// every change the server made before it has reached us. Another program's copy, the same program
// copying again (same window, new time) and our own writes all count.
#include "platform/pasteboard/Pasteboard.h"

struct xcb_connection_t;

class X11ClipboardWatch : public PasteboardWatch {
public:
    // Watching once this returns; without a display or XFixes, changed() is true at once.
    X11ClipboardWatch();
    ~X11ClipboardWatch() override;
    X11ClipboardWatch(const X11ClipboardWatch&) = delete;
    X11ClipboardWatch& operator=(const X11ClipboardWatch&) = delete;

    bool changed() override;

private:
    bool sync();  // one round trip; false when the connection is lost
    bool seen();  // a selection event is among those received

    xcb_connection_t* c_ = nullptr;
    quint8 firstEvent_ = 0;
    bool changed_ = true;
};
