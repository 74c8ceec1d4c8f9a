#pragma once
// Whether the user holds a modifier key (Shift, Control, Alt, Super, AltGr) right now: a paste
// keystroke sent meanwhile would merge with it into another shortcut. Read from the X display
// (what XWayland knows while one of its windows has the focus) and, where given, from the
// keyboards' event devices, which see every key in a Wayland session whatever window has the
// focus (read access: the "input" group). Caps Lock is no modifier here: it stays on.
#include "platform/foundation/Result.h"

#include <QString>

#include <functional>
#include <stop_token>
#include <vector>

struct xcb_connection_t;

class HeldModifiers {
public:
    // Opens the display and, when `inputFolder` is not empty, the readable event devices in it.
    explicit HeldModifiers(const QString& inputFolder = {});
    ~HeldModifiers();
    HeldModifiers(const HeldModifiers&) = delete;
    HeldModifiers& operator=(const HeldModifiers&) = delete;

    bool now();

    // The X display's answer alone, on a connection the caller owns.
    static bool heldOnDisplay(xcb_connection_t* c);

    // Waits while `held` says so, at most `limit` seconds (or until `st` asks to stop), looking
    // every 10 ms. Writes one mic.log line through `log` when it had to wait. True when the keys
    // were up in time.
    static bool waitUntilUp(const std::function<bool()>& held, double limit, std::stop_token st,
                            const std::function<void(const QString&)>& log);

private:
    xcb_connection_t* display_ = nullptr;
    std::vector<int> devices_;
};
