#pragma once
// The paste keystroke into a Wayland window, which keys made through the X server never reach.
// What the session offers, in this order:
// - a virtual keyboard through uinput, where this user may write /dev/uinput: made on first use
//   and kept, its key codes taken from the desktop's keyboard map (as XWayland reports it), so
//   the keystroke means Control+V whatever the layout;
// - the desktop's remote-desktop portal: its session is asked for on first use (the desktop asks
//   the user once) and kept for the rest of the run; a refusal is not asked again;
// - nothing: the paste fails, and delivery leaves the text on the clipboard with the card.
// All on the thread that delivers; one keystroke at a time.
#include "platform/foundation/Result.h"

#include <QString>

#include <memory>
#include <mutex>
#include <stop_token>

struct libevdev_uinput;

class WaylandKeyboard {
public:
    struct Options {
        QString uinput = QStringLiteral("/dev/uinput");
        bool portal = true;
        double portalAnswerLimit = 60;  // how long the user may take to allow the portal session
    };
    WaylandKeyboard();
    explicit WaylandKeyboard(Options options);
    ~WaylandKeyboard();
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // Control+V, or Control+Shift+V for a terminal. The error of the last road tried when none
    // could type it (domain "Wayland").
    Status paste(bool terminal, std::stop_token st);

    // Which road typed the last keystroke: "uinput", "portal" or empty (tests, logs).
    QString lastRoad() const;

    static inline const QString kDomain = QStringLiteral("Wayland");

private:
    Status pasteUinput(bool terminal);
    Status pastePortal(bool terminal, std::stop_token st);
    Status startPortal(std::stop_token st);

    Options options_;
    mutable std::mutex m_;
    libevdev_uinput* uinput_ = nullptr;
    int codes_[3] = {0, 0, 0};     // Control, Shift, V as the virtual keyboard sends them
    bool uinputRefused_ = false;   // /dev/uinput could not be written
    QString portalSession_;        // the remote-desktop session's object path
    bool portalRefused_ = false;   // no portal, or the user said no
    QString lastRoad_;
};
