/*
 * Chooses between the evdev and X11 taps by session type; the preflight check branches on the same
 * test, so it probes the kind of access the chosen tap needs.
 */
#include "platform/eventtap/EventTap.h"

#include "platform/Environment.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/X11EventTap.h"

namespace {
bool wayland() { return Platform::sessionType() == QLatin1String("wayland"); }
}  // namespace

std::unique_ptr<EventTap> makeSystemEventTap() {
    if (wayland())
        return std::make_unique<EvdevEventTap>();
    return std::make_unique<X11EventTap>();
}

namespace InputMonitoring {
bool preflight() { return wayland() ? Evdev::keyboardsReadable() : X11EventTap::probe().ok(); }
}  // namespace InputMonitoring
