#pragma once
// Whether the display offers the global raw-input tap (XInput 2), asked cheaply enough for a poll
// every 1.5 s: one connection is kept and checked with a round trip; it is made again only after
// the display went away. (Connecting anew each time costs far more than the poll may take.)
#include <mutex>

struct xcb_connection_t;

class XInputPresence {
public:
    XInputPresence() = default;
    ~XInputPresence();
    XInputPresence(const XInputPresence&) = delete;
    XInputPresence& operator=(const XInputPresence&) = delete;

    // Any thread.
    bool available();

private:
    std::mutex m_;
    xcb_connection_t* conn_ = nullptr;  // a connection whose display has XInput 2
};
