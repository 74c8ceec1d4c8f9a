#pragma once
// Whether the program starts when the user logs in. The desktop keeps this, not our settings: read
// the state from here each time it is shown.
#include "platform/foundation/Result.h"

class LoginItem {
public:
    enum class State {
        notRegistered,  // no entry of ours
        enabled,        // starts at login
        disabled,       // an entry exists but the user or the desktop switched it off
    };

    virtual ~LoginItem() = default;
    virtual State state() const = 0;
    bool isEnabled() const { return state() == State::enabled; }
    // Makes the program start at login (also over an entry the user had switched off: this is an
    // explicit request). An error when the entry could not be written.
    virtual Status enable() = 0;
    // Stops it starting at login; nothing to do is success.
    virtual Status disable() = 0;
};
