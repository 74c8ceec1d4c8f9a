#pragma once
// The workspace on X11. The active window comes from the window manager's _NET_ACTIVE_WINDOW;
// without a window manager that publishes it, from the keyboard focus. Its process comes from
// _NET_WM_PID.
#include "platform/workspace/Workspace.h"

#include <mutex>

struct xcb_connection_t;

class X11Workspace : public Workspace {
public:
    X11Workspace() = default;
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    std::optional<RunningApp> frontmostApplication() override;
    QString ownBundleId() const override;
    bool activate(const RunningApp& app) override;
    bool isTerminated(const RunningApp& app) override;

    // The application owning a given top-level or client window (tests and callers that already
    // know a window).
    std::optional<RunningApp> applicationOfWindow(quint32 window);

private:
    bool connect();  // under m_
    quint32 atom(const char* name);
    quint32 activeWindow();
    quint32 clientWindowOf(quint32 window);
    std::optional<RunningApp> describe(quint32 window);

    std::mutex m_;
    xcb_connection_t* conn_ = nullptr;
    quint32 root_ = 0;
};
