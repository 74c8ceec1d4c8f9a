#pragma once
// The pasteboard over QClipboard (the CLIPBOARD selection). The change count is ours: it grows with
// every `changed` of the clipboard, which Qt reports for our writes and, through XFixes, for every
// other program's. Requests that other programs make for our data are seen by a native event filter
// on the main thread. Snapshots are read on a connection of their own (X11ClipboardReader), so a
// huge clipboard never blocks the main thread, and new owners are watched on another
// (X11ClipboardWatch); the paste keystroke goes through XTest, or into a Wayland window through
// what the session offers (WaylandKeyboard).
#include "platform/pasteboard/Pasteboard.h"
#include "platform/pasteboard/WaylandKeyboard.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <atomic>
#include <mutex>

class QtPasteboard : public QObject, public Pasteboard, private QAbstractNativeEventFilter {
public:
    // Main thread, with a QGuiApplication. `keyboard`: the Wayland keystroke's (tests give fake
    // devices); `waylandSession`: none, this session's kind.
    explicit QtPasteboard(WaylandKeyboard::Options keyboard = {}, std::optional<bool> waylandSession = std::nullopt);
    ~QtPasteboard() override;

    qint64 changeCount() override { return changes_.load(); }
    void setText(const QString& text) override;
    void write(const PasteboardSnapshot& snapshot) override;
    std::optional<double> lastDataRequest() override;
    PasteboardCopy snapshot(double limit, std::stop_token st) override;
    std::unique_ptr<PasteboardWatch> watch() override;
    Status postPaste(bool terminal, bool waylandWindow, double modifierWait, std::stop_token st) override;
    bool waylandTypingShut() const override { return keyboard_.typingShut(); }
    void prepareKeystroke() override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    std::atomic<qint64> changes_{0};
    quint32 clipboardAtom_ = 0, targetsAtom_ = 0, timestampAtom_ = 0;
    std::optional<double> lastRequest_;  // main thread
    std::mutex keys_;                    // one keystroke at a time
    const bool wayland_;                 // a Wayland session
    WaylandKeyboard keyboard_;
};
