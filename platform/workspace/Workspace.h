#pragma once
// The workspace: which application is in front, activating another application and telling
// whether one has ended. An application is identified by its application id, the desktop-entry
// id where the window names one, else its WM_CLASS class, else its executable's name.
#include <QString>

#include <memory>
#include <optional>

struct RunningApp {
    qint64 pid = 0;
    QString bundleId;       // application id; empty when none could be found
    QString name;           // a readable name for logs
    quint32 window = 0;     // the top-level X window that was active (0 when unknown or not X)
    quint64 startTicks = 0; // process start time (clock ticks after boot), so a reused pid differs

    bool operator==(const RunningApp&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    // The application owning the active window, or none.
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // This program's own application id ("com.quillfen.saytype.mac").
    virtual QString ownBundleId() const = 0;
    // Brings the application's window to the front with the keyboard focus; false when it could not
    // be asked (no window known, the display unreachable).
    virtual bool activate(const RunningApp& app) = 0;
    // True once the application's process has ended.
    virtual bool isTerminated(const RunningApp& app) = 0;
    // A Wayland session: an application without an X window of its own (window 0) is a Wayland
    // client, out of reach of keystrokes made through the X server.
    virtual bool waylandSession() const { return false; }
};
