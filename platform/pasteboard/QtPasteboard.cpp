/*
 * Puts text or whole snapshots on the clipboard through Qt, notes when another program asks for
 * that data, and types the paste shortcut. Writes and the event filter belong to the main thread
 * and share the time of the last request, which each write clears. Snapshots and watches are
 * handed to the X11 classes. A paste takes one of two ways, the Wayland keyboard or XTest, under
 * one lock, so two shortcuts never interleave.
 */
#include "platform/pasteboard/QtPasteboard.h"

#include "platform/Environment.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/pasteboard/HeldModifiers.h"
#include "platform/pasteboard/X11ClipboardReader.h"
#include "platform/pasteboard/X11ClipboardWatch.h"
#include "platform/x11/XTestInput.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kShiftL = 0xffe1;
constexpr quint32 kV = 'v';

// Creates the atom if the server lacks it (the 0 argument). A failed request gives XCB_ATOM_NONE,
// which is 0 and which the event filter takes as "not known".
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

}  // namespace

QtPasteboard::QtPasteboard(WaylandKeyboard::Options keyboard, std::optional<bool> waylandSession)
    : wayland_(waylandSession.value_or(Platform::sessionType() == QLatin1String("wayland"))), keyboard_(std::move(keyboard)) {
    QClipboard* cb = QGuiApplication::clipboard();
    connect(cb, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++changes_;
    });
    // Atoms belong to the server, not to a connection, so the numbers fetched here still match the
    // events that arrive on Qt's own connection.
    if (xcb_connection_t* c = xcb_connect(nullptr, nullptr); !xcb_connection_has_error(c)) {
        clipboardAtom_ = internAtom(c, "CLIPBOARD");
        targetsAtom_ = internAtom(c, "TARGETS");
        timestampAtom_ = internAtom(c, "TIMESTAMP");
        xcb_disconnect(c);
    } else {
        // A connection that failed to open is still an allocated object and has to be released as
        // well.
        xcb_disconnect(c);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

QtPasteboard::~QtPasteboard() {
    // The application may already be gone when this object is destroyed.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool QtPasteboard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !clipboardAtom_)
        return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client: 158 (30 with that bit set) still
    // counts as selection request 30.
    if ((e->response_type & 0x7f) != XCB_SELECTION_REQUEST)
        return false;
    auto* r = reinterpret_cast<xcb_selection_request_event_t*>(e);
    // Asking for TARGETS or TIMESTAMP fetches no content, so it doesn't count as a data request.
    if (r->selection == clipboardAtom_ && r->target != targetsAtom_ && r->target != timestampAtom_)
        lastRequest_ = Clock::uptime();
    return false;  // Qt answers it
}

std::optional<double> QtPasteboard::lastDataRequest() { return lastRequest_; }

void QtPasteboard::setText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    lastRequest_.reset();
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtPasteboard::write(const PasteboardSnapshot& snapshot) {
    lastRequest_.reset();
    QClipboard* cb = QGuiApplication::clipboard();
    if (snapshot.isEmpty()) {
        cb->clear(QClipboard::Clipboard);
        return;
    }
    auto* data = new QMimeData;
    // X holds one item; a second one (never made here) would have nowhere to go.
    for (const auto& [type, bytes] : snapshot.first())
        data->setData(type, bytes);
    // The clipboard takes ownership of the data object.
    cb->setMimeData(data, QClipboard::Clipboard);
}

PasteboardCopy QtPasteboard::snapshot(double limit, std::stop_token st) {
    // A paste follows: its keystroke into a Wayland window needs a keyboard the desktop has
    // already taken up (made at the finish of a recording, prepareKeystroke; else now).
    prepareKeystroke();
    return X11ClipboardReader::read(limit, st);
}

void QtPasteboard::prepareKeystroke() {
    if (wayland_)
        keyboard_.prepare();
}

std::unique_ptr<PasteboardWatch> QtPasteboard::watch() { return std::make_unique<X11ClipboardWatch>(); }

Status QtPasteboard::postPaste(bool terminal, bool waylandWindow, double modifierWait, std::stop_token st) {
    // Held through the wait for the modifiers too, so a second paste queues behind the whole first
    // one.
    std::lock_guard lk(keys_);
    if (waylandWindow)
        return keyboard_.paste(terminal, modifierWait, st);
    XTestInput input;
    if (Status s = input.open(); !s)
        return s;
    // The user's own modifiers would turn Control+V into another shortcut: wait until they are up.
    if (xcb_connection_t* c = xcb_connect(nullptr, nullptr); !xcb_connection_has_error(c)) {
        HeldModifiers::waitUntilUp([c] { return HeldModifiers::heldOnDisplay(c); }, modifierWait, st, &PlatformLog::write);
        xcb_disconnect(c);
    } else {
        xcb_disconnect(c);
    }
    Status s = input.key(kControlL, true);
    if (s && terminal)
        s = input.key(kShiftL, true);
    // V goes down only once its modifiers are down; alone it would type a letter into the window.
    if (s)
        s = input.tap(kV);
    // Release what was pressed even after a failure, so no modifier stays stuck.
    const Status shiftUp = terminal ? input.key(kShiftL, false) : Status::success();
    const Status controlUp = input.key(kControlL, false);
    input.sync();
    if (!s)
        return s;
    // The first failure wins: typing, then Shift's release, then Control's. Without a terminal
    // Shift counts as released, so Control's result decides.
    return shiftUp ? controlUp : shiftUp;
}
