#pragma once
// Reads the grants the dictation depends on and asks for them. Every call may block briefly (it
// asks the sound server, the session bus or the display), so callers keep it off the main thread.
#include "platform/permissions/MicState.h"

#include <QString>

#include <functional>

class PermissionReader {
public:
    virtual ~PermissionReader() = default;

    virtual MicState microphone() = 0;
    // Whether a global key tap may listen to the session's input.
    virtual bool inputMonitoring() = 0;
    // Input monitoring in detail: where the tap reads the keyboards' own devices (a Wayland
    // session), a session without any keyboard has nothing to grant or refuse. Default: granted or
    // refused as inputMonitoring says.
    enum class Listen { granted, refused, noKeyboard };
    virtual Listen listenState() { return inputMonitoring() ? Listen::granted : Listen::refused; }
    // The command the user runs in a terminal to grant input monitoring (then logs out and in),
    // where membership of a group grants it; empty where the grant is no command.
    virtual QString inputMonitoringCommand() { return {}; }
    // Whether this process is trusted for accessibility (other programs expose their text to it).
    virtual bool accessibility() = 0;
    // Whether the system's own dictation is switched on.
    virtual bool systemDictation() = 0;
    // Whether speech recognition on this computer may be used.
    virtual bool speechRecognition() = 0;

    // The same two readings for a periodic poll: a reader may keep them from the system's change
    // notices instead of asking each time, so a change can show a moment late. Default: asks.
    virtual MicState polledMicrophone() { return microphone(); }
    virtual bool polledAccessibility() { return accessibility(); }

    // Asks for microphone access; `done` runs afterwards on any thread, whatever the answer.
    virtual void requestMicrophone(std::function<void()> done) = 0;
    // Asks for input monitoring.
    virtual void requestInputMonitoring() = 0;
    // Shows the accessibility prompt (or does what stands in for it); the answer is not reported.
    virtual void promptAccessibility() = 0;
};
