#pragma once
// The one relaunch continuation of the update driver that is being held while a dictation runs.
#include <functional>

struct RelaunchGate {
    std::function<void()> pending;  // empty when nothing is held
};
