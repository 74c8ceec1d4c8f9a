#pragma once
// Taskbar presence through EWMH: each of our regular top-level windows gets
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER added (hidden) or removed (shown) by the
// window manager, asked with the standard client message once the window is mapped. Watches the
// application's windows, so a window opened later follows the choice too. Does nothing off X11
// (a Wayland session has no such hint for another program's taskbar).
#include "platform/taskbar/Taskbar.h"

#include <QObject>

#include <memory>

class QWindow;

class X11Taskbar : public QObject, public Taskbar {
    Q_OBJECT
public:
    explicit X11Taskbar(bool shown = true, QObject* parent = nullptr);
    ~X11Taskbar() override;

    void setShown(bool shown) override;
    bool shown() const override { return shown_; }
    // True when an X connection is there to speak to.
    bool active() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(QWindow* window);

    struct Impl;
    std::unique_ptr<Impl> d_;
    bool shown_;
};
