#pragma once
// The global, listen-only key and mouse tap: it observes the whole session's input and never
// blocks or changes an event. Events use a small fixed vocabulary of key codes and modifier flags
// so that the classifiers above it do not depend on the keyboard layout or the display server.
#include "platform/foundation/Result.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace TapKey {
inline constexpr int other = -1;  // any key the vocabulary does not name
inline constexpr int escape = 53;
inline constexpr int leftCommand = 55;
inline constexpr int leftShift = 56;
inline constexpr int leftOption = 58;
inline constexpr int leftControl = 59;
inline constexpr int rightCommand = 54;
inline constexpr int rightShift = 60;
inline constexpr int rightOption = 61;
inline constexpr int rightControl = 62;
}

namespace TapFlag {
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 fn = 0x800000;

// The flag a modifier key of the vocabulary sets; 0 for any other key.
inline constexpr quint64 ofKey(int tapKey) {
    switch (tapKey) {
    case TapKey::leftControl:
    case TapKey::rightControl: return control;
    case TapKey::leftShift:
    case TapKey::rightShift: return shift;
    case TapKey::leftOption:
    case TapKey::rightOption: return option;
    case TapKey::leftCommand:
    case TapKey::rightCommand: return command;
    default: return 0;
    }
}
}

struct TapEvent {
    enum class Type {
        LeftMouseDown = 1,
        RightMouseDown = 3,
        KeyDown = 10,
        FlagsChanged = 12,   // a modifier key went down or up; flags hold the modifiers down now
        OtherMouseDown = 25,
        TapDisabled = -1,    // the tap stopped delivering (connection lost); enable it again
    };
    Type type = Type::KeyDown;
    int keyCode = TapKey::other;
    quint64 flags = 0;
};

class EventTap {
public:
    using Handler = std::function<void(const TapEvent&)>;
    virtual ~EventTap() = default;

    // Creates the tap (disabled). Fails when the display cannot be reached or cannot report
    // global raw input. Call on the thread that will wait for events.
    virtual Status create() = 0;
    // Starts or stops the delivery of events. Enabling a tap whose connection was lost reconnects.
    virtual void setEnabled(bool on) = 0;
    // Waits up to `seconds` (kNoLimit: as long as it takes) for input and hands each event to
    // `handler` in order, on the calling thread; returns after the first batch of events, when the
    // time is up or when woken.
    static constexpr double kNoLimit = -1;
    virtual void waitEvents(double seconds, const Handler& handler) = 0;
    // Ends the wait in progress at once, or the next one when none is; any thread.
    virtual void wake() = 0;
    // Whether a keyboard is being listened to: a tap that reads the keyboards' own devices may
    // have none yet (it waits for one to be plugged in). Call on the waiting thread.
    virtual bool hasKeyboard() const { return true; }
};

// The tap of this desktop session: XInput2 raw events on X11; the keyboards' event devices in a
// Wayland session (EvdevEventTap).
std::unique_ptr<EventTap> makeSystemEventTap();

namespace InputMonitoring {
// Whether a global tap can be created at all: on X11 the display is reachable and offers XInput2;
// in a Wayland session this user may read the keyboards' event devices.
bool preflight();
}
