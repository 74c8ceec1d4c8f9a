/*
 * Makes key and button events through the XTEST extension. Text becomes taps, taps and clicks
 * become a press and a release, and all of them end in one checked request to the server. open()
 * must succeed first; until then events are refused with an error. A sequence stops at its first
 * failure, and events already sent are not undone.
 */
#include "platform/x11/XTestInput.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {
const QString kDomain = QStringLiteral("X11");
}

XTestInput::~XTestInput() {
    if (symbols_)
        xcb_key_symbols_free(symbols_);
    if (conn_)
        xcb_disconnect(conn_);
}

Status XTestInput::open() {
    if (conn_)
        return Status::success();
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    if (const int err = xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return Error(kDomain, err, QStringLiteral("cannot open the display"));
    }
    // The reply belongs to the connection's own cache and must not be freed.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        return Error(kDomain, 4, QStringLiteral("the display has no XTEST extension"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    root_ = it.rem ? it.data->root : 0;
    // Stored only once the extension is known to be there, so a non-null conn_ means ready and a
    // failed open() can be repeated.
    conn_ = c;
    symbols_ = xcb_key_symbols_alloc(conn_);
    return Status::success();
}

Status XTestInput::fake(quint8 type, quint8 detail) {
    if (!conn_)
        return Error(kDomain, 5, QStringLiteral("not open"));
    // Waits for the server's answer, so a refusal is reported for this very event.
    xcb_generic_error_t* err =
        xcb_request_check(conn_, xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, root_, 0, 0, XCB_NONE));
    if (err) {
        const int code = err->error_code;
        free(err);
        return Error(kDomain, code, QStringLiteral("fake input refused"));
    }
    return Status::success();
}

Status XTestInput::key(quint32 keysym, bool press) {
    if (!conn_)
        return Error(kDomain, 5, QStringLiteral("not open"));
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    // Several keys may carry the keysym; the first is used. No modifier is pressed with it.
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    if (!code)
        return Error(kDomain, 6, QStringLiteral("no key for keysym 0x%1").arg(keysym, 0, 16));
    return fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code);
}

Status XTestInput::tap(quint32 keysym) {
    if (Status s = key(keysym, true); !s)
        return s;
    return key(keysym, false);
}

Status XTestInput::typeText(const QString& text) {
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // For these characters the keysym equals the character code ('a' is 0x61 in both), so u
        // goes straight to tap(). Capitals would need Shift.
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' '))
            return Error(kDomain, 7, QStringLiteral("cannot type this character"));
        if (Status s = tap(u); !s)
            return s;
    }
    return Status::success();
}

Status XTestInput::button(int button, bool press) {
    // The protocol carries the button in one byte; a larger number would be cut by the cast, 257
    // becoming 1.
    if (button < 1 || button > 255)
        return Error(kDomain, 8, QStringLiteral("no such button"));
    return fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, quint8(button));
}

Status XTestInput::click(int b) {
    if (Status s = button(b, true); !s)
        return s;
    return button(b, false);
}

void XTestInput::sync() {
    if (!conn_)
        return;
    // The server handles a connection's requests in order, so once this reply arrives the earlier
    // ones have been processed. The reply itself is not needed.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}
