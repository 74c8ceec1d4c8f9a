#pragma once
// The paste keystroke into a Wayland window, which keys made through the X server never reach.
// What the session offers, in this order:
// - a virtual keyboard through uinput, where this user may write /dev/uinput: made ahead of need
//   (prepare(), at every finish, while the text is still on its way) so that the desktop has taken it up by the
//   keystroke, and kept; its key codes taken from the desktop's keyboard map (as XWayland
//   reports it), so the keystroke means Control+V whatever the layout. Opening /dev/uinput is
//   tried again at every paste, so allowing it takes effect without a restart;
// - the desktop's remote-desktop portal: its session is asked for on first use (the desktop asks
//   the user once) and kept for the rest of the run; a refusal is not asked again;
// - nothing: the paste fails, and delivery leaves the text on the clipboard with the card.
// Either road first waits (as the X11 road does) until the user has let go of every modifier, so
// that a held Shift, Alt or Super does not turn Control+V into another shortcut.
// All on the thread that delivers; one keystroke at a time. Each road tried, used or refused
// leaves a line in mic.log.
#include "platform/foundation/Result.h"

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// The device that types: a keyboard the kernel makes for us (uinput). Destroying it releases every
// key it still holds down.
class VirtualKeyboard {
public:
    virtual ~VirtualKeyboard() = default;
    // One key going down or up, with its report. 0, or the errno of the write the kernel refused.
    virtual int key(int code, bool down) = 0;
    // Its event node ("/dev/input/event7") once the kernel has one; may be empty.
    virtual QString node() const = 0;
};

class WaylandKeyboard {
public:
    // Makes a virtual keyboard through the uinput node `uinput` for the evdev codes of Control,
    // Shift and V; the POSIX error of the step that failed, worded as Linux words it.
    using MakeDevice = std::function<Result<std::unique_ptr<VirtualKeyboard>>(const QString& uinput, const std::array<int, 3>& codes)>;

    struct Options {
        QString uinput = QStringLiteral("/dev/uinput");
        bool portal = true;
        double portalAnswerLimit = 60;  // how long the user may take to allow the portal session
        MakeDevice makeDevice;          // default: a uinput device (makeUinputKeyboard)
        // Whether the user holds a modifier now; default: the X display and the keyboards' event
        // devices in `inputFolder`.
        std::function<bool()> modifierHeld;
        QString inputFolder = QStringLiteral("/dev/input");
        // A desktop takes up a new keyboard when it hears of it, and drops keys sent before. A
        // device made at the paste itself (none could be made ahead) waits this long after it was
        // made before its first key.
        double takeUp = 0.3;
        std::function<void(const QString&)> log;  // mic.log lines; default: PlatformLog::write
    };
    WaylandKeyboard();
    explicit WaylandKeyboard(Options options);
    ~WaylandKeyboard();
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    // Control+V, or Control+Shift+V for a terminal, once no modifier is held (waiting at most
    // `modifierWait` seconds). The error of the roads tried when none typed it (domain "Wayland":
    // kNoRoad when neither road is open, else the failed road's).
    Status paste(bool terminal, double modifierWait, std::stop_token st);

    // Makes the virtual keyboard now, ahead of a paste that may follow (any thread). Returns at
    // once when a paste is under way, which makes what it needs itself.
    void prepare();

    // Any thread, never waits. Neither road can type here, as the last paste found: /dev/uinput
    // could not be opened and the portal is missing or was refused. Such a session lets no
    // program type for the user.
    bool typingShut() const;

    // Which road typed the last keystroke: "uinput", "portal" or empty (tests, logs).
    QString lastRoad() const;

    static inline const QString kDomain = QStringLiteral("Wayland");
    static constexpr int kWriteFailed = 4;  // the virtual keyboard refused a key; it was destroyed
    static constexpr int kNoRoad = 9;       // neither uinput nor the portal is open

    // The uinput device of the program.
    static Result<std::unique_ptr<VirtualKeyboard>> makeUinputKeyboard(const QString& uinput, const std::array<int, 3>& codes);

private:
    Status makeDevice(bool ahead);
    Status typeUinput(bool terminal, std::stop_token st);
    Status pastePortal(bool terminal, std::stop_token st);
    Status startPortal(std::stop_token st);
    void log(const QString& line) const;

    Options options_;
    mutable std::mutex m_;
    std::unique_ptr<VirtualKeyboard> device_;
    std::optional<std::array<int, 3>> codes_;  // Control, Shift, V as the virtual keyboard sends them
    double madeAt_ = 0;             // Clock::uptime when device_ was made
    QString uinputLogged_;          // the last uinput failure written to the log, until one is made
    std::atomic<bool> uinputShut_{false};  // the last try could not make the virtual keyboard
    QString portalSession_;         // the remote-desktop session's object path
    std::atomic<bool> portalRefused_{false};  // no portal, or the user said no: not asked again
    QString portalWhy_;             // the reason word of the portal's last failure
    QString lastRoad_;
};
