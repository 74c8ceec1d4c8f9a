#pragma once
// The workspace of this desktop session. On X11 it is X11Workspace. In a Wayland session our own
// windows and other X programs are XWayland clients, which the X server still reports; a native
// Wayland window in front shows as no active X window, and the application in front is then the
// one whose window the accessibility bus reports active (identified by the desktop entry it was
// started from, else its name when a desktop entry has it, else its executable).
#include "platform/workspace/X11Workspace.h"

#include <functional>

class Accessibility;

class DesktopWorkspace : public X11Workspace {
public:
    // Main thread (the accessibility service is). sessionType: "x11", "wayland" or "none"
    // (default: this session's).
    explicit DesktopWorkspace(Accessibility& accessibility, std::function<QString()> sessionType = {});

    std::optional<RunningApp> frontmostApplication() override;
    bool activate(const RunningApp& app) override;
    bool waylandSession() const override { return wayland_; }

    // How long the accessibility bus may take to say which window is active.
    static constexpr double kActiveTimeout = 0.5;

private:
    Accessibility& accessibility_;
    bool wayland_ = false;
};
