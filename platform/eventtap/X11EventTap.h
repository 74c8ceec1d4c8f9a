#pragma once
// The global tap on X11: XInput2 raw key press/release and raw button press, selected on the root
// window over a connection of its own. Raw events are copies the server hands out besides the
// normal delivery, so nothing is grabbed and every application still gets its keys.
#include "platform/eventtap/EventTap.h"
#include "platform/eventtap/WakeFd.h"

#include <array>

struct xcb_connection_t;
struct _XCBKeySymbols;

class X11EventTap : public EventTap {
public:
    X11EventTap() = default;
    ~X11EventTap() override;
    X11EventTap(const X11EventTap&) = delete;
    X11EventTap& operator=(const X11EventTap&) = delete;

    Status create() override;
    void setEnabled(bool on) override;
    void waitEvents(double seconds, const Handler& handler) override;
    void wake() override;

    // Opens the display and checks for XInput 2; the connection is closed again unless kept.
    static Status probe(xcb_connection_t** keep = nullptr, quint8* xiOpcode = nullptr,
                        quint32* root = nullptr);

private:
    static constexpr int kRetryMs = 500;  // how often a lost connection is reported while enabled

    void disconnect();
    void select(bool on);
    void translate(const void* event, const Handler& handler);
    quint64 modifierFlags() const;

    xcb_connection_t* conn_ = nullptr;
    _XCBKeySymbols* symbols_ = nullptr;
    quint8 xiOpcode_ = 0;
    quint32 root_ = 0;
    bool enabled_ = false;
    bool broken_ = false;      // the connection failed; reported once per wait until reconnected
    WakeFd wake_;
    // Key codes whose press was seen and whose release is still to come. A release without a seen
    // press is ignored: some injectors send every modifier release twice.
    std::array<int, 256> down_{};  // the tap key code the X key code went down as, 0 when up
};
