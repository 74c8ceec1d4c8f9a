#pragma once
// The clipboard that copy and paste use (X's CLIPBOARD selection), seen as the general pasteboard:
// items of typed data, a change count, and the paste keystroke.
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

// One item: its types (MIME names) with their data, in the owner's order.
using PasteboardItem = QList<std::pair<QString, QByteArray>>;
// Every item on the pasteboard, in order. X offers one item; an empty list is an empty pasteboard.
using PasteboardSnapshot = QList<PasteboardItem>;

struct PasteboardCopy {
    PasteboardSnapshot items;
    QStringList skipped;  // offered types that could not be read in time or at all
    qint64 bytes = 0;
    double seconds = 0;
    bool cut = false;  // the time limit, a stop or a lost display ended the read before its end
};

// Whether the pasteboard was written since the watch began: by anybody, this program included.
class PasteboardWatch {
public:
    virtual ~PasteboardWatch() = default;
    // One thread at a time. True once anything has written the pasteboard since the watch was
    // made, or once that can no longer be told; it stays true. Reading the pasteboard is no change.
    virtual bool changed() = 0;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Any thread. Grows by one with every change of the pasteboard, ours and everybody else's.
    virtual qint64 changeCount() = 0;
    // Main thread. Clears the pasteboard and puts the text on it as plain text.
    virtual void setText(const QString& text) = 0;
    // Main thread. Clears the pasteboard and puts the snapshot's items back; an empty snapshot
    // leaves it empty.
    virtual void write(const PasteboardSnapshot& snapshot) = 0;
    // Main thread. When another program last asked for the data we put on the pasteboard (not just
    // for the list of its types), as Clock::uptime seconds; none since our last write.
    virtual std::optional<double> lastDataRequest() = 0;

    // Not the main thread (it may be the one serving the data). Reads every type the owner offers,
    // except the protocol's own targets and image conversions other than PNG, giving up on what
    // is not read within `limit` seconds. A snapshot is read only ahead of a paste, so in a
    // Wayland session it also makes ready what the paste keystroke will need (the virtual
    // keyboard, which the desktop must have taken up before its first key).
    virtual PasteboardCopy snapshot(double limit, std::stop_token st) = 0;
    // Any thread. Starts watching for writes; a snapshot read after this returns is unchanged as
    // long as the watch says so.
    virtual std::unique_ptr<PasteboardWatch> watch() = 0;
    // Not the main thread. Waits (at most `modifierWait` seconds) until no modifier key is held,
    // then types Control+V, or Control+Shift+V for a terminal. Fails when no keystroke can be made.
    // waylandWindow: the window in front is a Wayland client (or none that the X server knows, in
    // a Wayland session), which keystrokes made through the X server never reach.
    virtual Status postPaste(bool terminal, bool waylandWindow, double modifierWait, std::stop_token st) = 0;
    // Any thread, never waits. No keystroke can reach a Wayland window in this session, as the
    // last try found: the desktop lets no program type for the user (no writable /dev/uinput, no
    // remote-desktop portal or the user refused it). False until a try found so.
    virtual bool waylandTypingShut() const { return false; }
    // Not the main thread (it may wait for the X server and the kernel). A text is on its way and
    // may be pasted: in a Wayland session, makes the virtual keyboard of the paste keystroke now,
    // so that the desktop has taken it up long before its first key; made once and kept. Nothing
    // elsewhere, and nothing while a keystroke is under way.
    virtual void prepareKeystroke() {}
};
