/*
 * Receives raw XInput2 key and button events from the root window over its own xcb connection and
 * turns them into tap events. Each wait polls that connection beside the wake descriptor, then
 * translates whatever is queued. down_ remembers, by keycode, which modifier each held key stands
 * for, and the flags of each event are computed from it. A lost connection is marked in broken_
 * and reported as TapDisabled; enabling the tap again reconnects.
 */
#include "platform/eventtap/X11EventTap.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <poll.h>

#include <cstdlib>

namespace {

const QString kDomain = QStringLiteral("X11");

enum class KeyClass { Modifier, Plain };

// Maps the first keysym of a key to the tap vocabulary.
int tapKeyFor(xcb_keysym_t sym, KeyClass* cls) {
    *cls = KeyClass::Modifier;
    // AltGr counts as right option, whichever of its two keysyms the layout gives it. Keys without
    // a case, Caps Lock among them, are plain keys and never set a flag.
    switch (sym) {
    case XK_Control_L: return TapKey::leftControl;
    case XK_Control_R: return TapKey::rightControl;
    case XK_Shift_L: return TapKey::leftShift;
    case XK_Shift_R: return TapKey::rightShift;
    case XK_Alt_L:
    case XK_Meta_L: return TapKey::leftOption;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_Mode_switch:
    case 0xfe03:  // ISO_Level3_Shift (AltGr)
        return TapKey::rightOption;
    case XK_Super_L:
    case XK_Hyper_L: return TapKey::leftCommand;
    case XK_Super_R:
    case XK_Hyper_R: return TapKey::rightCommand;
    default: break;
    }
    *cls = KeyClass::Plain;
    return sym == XK_Escape ? TapKey::escape : TapKey::other;
}

}  // namespace

X11EventTap::~X11EventTap() { disconnect(); }

void X11EventTap::wake() { wake_.wake(); }

// The outputs are written only on success. With keep the caller takes over the open connection;
// without it the call is a mere check and closes what it opened.
Status X11EventTap::probe(xcb_connection_t** keep, quint8* xiOpcode, quint32* root) {
    int screenNo = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNo);
    // xcb_connect returns an object even when it fails, and that object has to be disconnected
    // too.
    if (const int err = xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return Error(kDomain, err, QStringLiteral("cannot open the display"));
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        return Error(kDomain, 1, QStringLiteral("the display has no XInput extension"));
    }
    xcb_generic_error_t* e = nullptr;
    xcb_input_xi_query_version_reply_t* v =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &e);
    const int major = v ? v->major_version : 0;
    free(v);
    free(e);
    if (major < 2) {
        xcb_disconnect(c);
        return Error(kDomain, 2, QStringLiteral("the display has no XInput 2"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator steps once.
    for (int i = 0; i < screenNo && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return Error(kDomain, 3, QStringLiteral("the display has no such screen"));
    }
    // ext and it.data point into memory the connection owns, so both values are copied before it
    // may be closed below.
    if (xiOpcode)
        *xiOpcode = ext->major_opcode;
    if (root)
        *root = it.data->root;
    if (keep)
        *keep = c;
    else
        xcb_disconnect(c);
    return Status::success();
}

Status X11EventTap::create() {
    // Dropping the old connection first lets create() serve as the reconnect too. If the probe
    // then fails, conn_ stays null.
    disconnect();
    xcb_connection_t* c = nullptr;
    Status st = probe(&c, &xiOpcode_, &root_);
    if (!st)
        return st;
    conn_ = c;
    symbols_ = xcb_key_symbols_alloc(conn_);
    broken_ = false;
    down_.fill(0);
    if (enabled_)
        select(true);
    return Status::success();
}

void X11EventTap::disconnect() {
    // The symbol table was allocated on the connection, so it is freed while that is still open.
    if (symbols_)
        xcb_key_symbols_free(symbols_);
    symbols_ = nullptr;
    if (conn_)
        xcb_disconnect(conn_);
    conn_ = nullptr;
}

void X11EventTap::select(bool on) {
    if (!conn_)
        return;
    // The request expects the mask words right behind the header; mask_len counts them in 4-byte
    // units.
    struct {
        xcb_input_event_mask_t head;
        uint32_t bits;
    } mask{};
    // Master devices only: selecting all devices would report a key twice, once for the keyboard
    // itself and once for its master.
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = on ? (XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                      XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS)
                   : 0;
    xcb_input_xi_select_events(conn_, root_, 1, &mask.head);
    // Waiting does not flush, so without this the request could sit in the output buffer while the
    // tap sleeps.
    xcb_flush(conn_);
}

void X11EventTap::setEnabled(bool on) {
    // Set before the reconnect and kept if that fails, so that waitEvents() goes on reporting
    // TapDisabled.
    enabled_ = on;
    if (on && (broken_ || !conn_)) {
        if (!create().ok()) {
            broken_ = true;  // try again at the next enable
            return;
        }
    }
    // Keys released while nothing was delivered would stay "down" for ever; start afresh.
    down_.fill(0);
    select(on);
}

quint64 X11EventTap::modifierFlags() const {
    quint64 flags = 0;
    // Free slots hold 0, which adds no flag. With both Shift keys down, releasing one leaves
    // 0x20000 set by the other.
    for (int k : down_)
        flags |= TapFlag::ofKey(k);
    return flags;
}

void X11EventTap::waitEvents(double seconds, const Handler& handler) {
    // Without a connection the caller is told at the end of each retry period, so that it
    // enables the tap again (which reconnects).
    const bool connected = conn_ && !broken_;
    int timeoutMs = seconds < 0 ? -1 : int(seconds * 1000.0 + 0.5);
    if (!connected && (timeoutMs < 0 || timeoutMs > kRetryMs))
        timeoutMs = kRetryMs;
    // xcb may already have read events into its own queue, where poll() cannot see them, so the
    // queue is asked before sleeping.
    xcb_generic_event_t* ev = connected ? xcb_poll_for_event(conn_) : nullptr;
    if (!ev && (!connected || !xcb_connection_has_error(conn_))) {
        // poll() skips a negative descriptor, so without a connection only a wake or the timeout
        // ends the wait.
        pollfd pfd[2] = {{wake_.fd(), POLLIN, 0}, {connected ? xcb_get_file_descriptor(conn_) : -1, POLLIN, 0}};
        if (::poll(pfd, 2, timeoutMs) > 0) {
            if (pfd[0].revents)
                wake_.clear();
            if (connected && pfd[1].revents)
                ev = xcb_poll_for_event(conn_);
        }
    }
    if (!connected) {
        if (enabled_)
            handler(TapEvent{TapEvent::Type::TapDisabled, TapKey::other, 0});
        return;
    }
    while (ev) {
        translate(ev, handler);
        free(ev);
        ev = xcb_poll_for_event(conn_);
    }
    if (xcb_connection_has_error(conn_)) {
        // Keeps the next wait from polling the dead socket, which would be ready at once every
        // time.
        broken_ = true;
        if (enabled_)
            handler(TapEvent{TapEvent::Type::TapDisabled, TapKey::other, 0});
    }
}

void X11EventTap::translate(const void* raw, const Handler& handler) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(raw);
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    const uint8_t type = ev->response_type & 0x7f;
    // Handled before the enabled_ test, so a layout change read while the tap is disabled still
    // updates the symbol table.
    if (type == XCB_MAPPING_NOTIFY) {
        xcb_refresh_keyboard_mapping(symbols_, (xcb_mapping_notify_event_t*)ev);
        return;
    }
    if (type != XCB_GE_GENERIC || !enabled_)
        return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    // Extensions share the generic event type; the opcode the server gave XInput tells its events
    // apart.
    if (ge->extension != xiOpcode_)
        return;
    // Raw key and button events have detail at the same place, so one cast serves both.
    const auto* re = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ev);
    switch (ge->event_type) {
    case XCB_INPUT_RAW_BUTTON_PRESS: {
        const uint32_t button = re->detail;
        if (button >= 4 && button <= 7)
            return;  // scroll wheel steps are not clicks
        const auto t = button == 1   ? TapEvent::Type::LeftMouseDown
                       : button == 3 ? TapEvent::Type::RightMouseDown
                                     : TapEvent::Type::OtherMouseDown;
        handler(TapEvent{t, TapKey::other, modifierFlags()});
        return;
    }
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
        const uint32_t code = re->detail;
        if (code >= down_.size())
            return;
        KeyClass cls;
        // Column 0 is the symbol without Shift, so held modifiers do not change which key is
        // found.
        const int key = tapKeyFor(xcb_key_symbols_get_keysym(symbols_, xcb_keycode_t(code), 0), &cls);
        const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
        if (cls == KeyClass::Plain) {
            if (press)
                handler(TapEvent{TapEvent::Type::KeyDown, key, modifierFlags()});
            return;
        }
        if (press) {
            if (down_[code])
                return;  // held modifiers do not repeat
            down_[code] = key;
        } else {
            if (!down_[code])
                return;  // release without a seen press
            down_[code] = 0;
        }
        // down_ is updated first, so the flags show the state after the change: pressing left
        // Control alone reports 0x40000, releasing it 0.
        handler(TapEvent{TapEvent::Type::FlagsChanged, key, modifierFlags()});
        return;
    }
    default:
        return;
    }
}
