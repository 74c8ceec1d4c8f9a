#pragma once
// Delivery of a finished text into the field that has the keyboard focus: typed through the
// accessibility service and confirmed by reading the field back, else pasted with the user's
// pasteboard put back afterwards, else left on the pasteboard for the user. Never fails outward and
// never loses the text.
//
// Threads: deliver() is called on the main thread and answers there. The sequence runs on the
// inserter's own worker ("insert"), which does the waiting; everything that talks to the desktop
// (workspace, accessibility, QClipboard) hops to the main thread for the call and back. Snapshots
// of the pasteboard and the paste keystroke run on the worker, on connections of their own; a
// snapshot read ahead (prefetchSnapshot) on a task of its own, which also asks whether a paste is
// likely through an accessibility reader of its own.
#include "delivery/DeliverEnv.h"
#include "delivery/DeliveryResult.h"
#include "delivery/Focus.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/foundation/Dispatch.h"
#include "platform/pasteboard/Pasteboard.h"
#include "platform/workspace/Workspace.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>

class SnapshotPrefetch;

class Inserter {
public:
    class LiveEnv;

    struct Hooks {
        std::function<void(const QString&)> micLog;     // default: MicLog::write
        std::function<void(const QString&)> systemLog;  // default: the system log, category "insert"
        // This program's object with the keyboard focus, if any; default: Qt's focus object while
        // one of our windows has the focus.
        std::function<QObject*()> ownFocusObject;
        // Whether a native Wayland window of this program has the keyboard focus, which no X
        // server and no accessibility bus reports (our X windows show as the application in
        // front); default: Qt's focus window where Qt's windows are Wayland ones.
        std::function<bool()> ownWaylandFocus;
    };

    // Focus probe: three attempts with these time-outs, 150 ms apart.
    static constexpr double kProbeTimeouts[3] = {1.0, 0.35, 0.35};
    static constexpr double kProbeRetryWait = 0.15;
    static constexpr double kMinElementTimeout = 0.1;
    // Insert: time-out of each call, and the read-backs 100 ms apart.
    static constexpr double kInsertTimeout = 0.5;
    static constexpr int kReadBacks = 5;
    static constexpr double kReadBackWait = 0.1;
    // Bringing back the remembered application.
    static constexpr int kReturnChecks = 16;
    static constexpr double kReturnCheckWait = 0.05;
    static constexpr double kReturnSettle = 0.12;
    // Looking ahead whether a paste is likely: the time-out of each question to the target.
    static constexpr double kLookAheadTimeout = 0.25;
    // Paste: how long the snapshot may read, and how long to wait for the user's modifiers.
    static constexpr double kSnapshotLimit = 3.0;
    static constexpr double kModifierWait = 1.0;
    // Restore: a short moment after the target last asked for our data; at the latest this long
    // after the paste when it never asks.
    static constexpr double kRestoreAfterRead = 0.15;
    static constexpr double kRestoreLimit = 3.0;

    Inserter(Workspace& workspace, Accessibility& accessibility, Pasteboard& pasteboard, Hooks hooks = {});
    virtual ~Inserter();
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    // Main thread. Delivers text to the application in front, or, while this program is in front,
    // into its own focused field or back into the remembered application `app`. `done` runs on the
    // main thread once, unless the inserter is destroyed first.
    virtual void deliver(const QString& text, std::optional<RunningApp> app, std::function<void(DeliveryResult)> done);
    // Main thread. A text is on its way: makes ready the paste keystroke (the virtual keyboard of a
    // Wayland session) on a worker, whatever road the text will take; and where it will likely be
    // pasted (pasteLikely), reads the pasteboard's snapshot now, so that the next delivery's paste
    // takes it instead of waiting for the pasteboard's owner, as long as nothing writes the
    // pasteboard meanwhile. The next delivery ends it, whatever its road; so do the next prefetch
    // and dropPrefetch().
    void prefetchSnapshot();
    void dropPrefetch();
    // Worker. Whether a text delivered now would likely be pasted: the application in front is
    // built on web technology or is a terminal, its focus cannot be told, or its focused field
    // refuses the accessibility insert. Not while this program is in front (its own field, or an
    // application to bring back that is not known here), without accessibility, or with the focus
    // on something that takes no text: those texts are kept, not pasted. `st` ends the look.
    // Of the main thread it asks only which application is in front; the target's accessibility
    // is asked on this worker (Accessibility::reader).
    bool pasteLikely(std::stop_token st);
    // Main thread. Whether the snapshot held for the next delivery is read (pasteLikely); none
    // while that is being decided, or when none is held.
    std::optional<bool> prefetchWanted() const;

    // The fixed sequence: trust, focus probe, paste for web technology, insert with paste as the
    // fallback, restore or keep. Blocking; on the worker.
    static DeliveryResult deliverCore(const QString& text, DeliverEnv& env);

    // Worker. The verdict on the application's keyboard focus, in up to three attempts.
    Focus probeFocus(const std::optional<RunningApp>& app);
    // Main thread. One attempt.
    FocusProbe probeOnce(const RunningApp& app, double timeout);
    // One attempt through `ax`, on the thread that may ask it; the focused object, when one was
    // found, into `focusedOut`.
    static FocusProbe probeWith(AxReader& ax, const RunningApp& app, double timeout, AxElement* focusedOut = nullptr);
    // Any thread. The failure line of an unknown attempt.
    void logProbeFailure(int attempt, const FocusProbe& probe, bool webTech, const QString& appId);
    // Worker. Types the text into the focused field and reads it back; none when the read-back
    // confirms it (readBackConfirms), else the reason.
    std::optional<QString> insertViaAX(const QString& text);
    // Whether a read-back shows `text` typed over the selection of `before`: the old text before
    // the selection, then the text, then the old text after the selection, each whole and in that
    // order; what the field added beside the text or at the end (a space, a completion) does not
    // matter. Old text lost or changed is damage.
    static bool readBackConfirms(const AxTextState& before, const QString& text, const AxTextState& now);
    // Main thread. The object with the keyboard focus in the application in front.
    AxElement systemFocusedElement();
    // Main thread. The field's text, none when unreadable.
    std::optional<QString> readValue(const AxElement& element);
    // Main thread. This program's focused text field (editable, not a password field), if any.
    QObject* ownTextField();
    // Main thread. Whether one of this program's windows has the keyboard focus: the application
    // in front `front` is this program, or a Wayland window of ours has the focus. A keystroke
    // then would go into our own window.
    bool ownWindowFocused(const std::optional<RunningApp>& front);

    // Any thread. Web-technology applications: by desktop id, or by the runtime files beside the
    // executable.
    static bool isWebTechApp(const std::optional<RunningApp>& app);
    static bool isWebTechApp(const QString& appId, const QString& executable);
    static const QSet<QString>& webTechIds();
    // Any thread. Terminal emulators (their desktop entry's category), where Control+V is a control
    // character and the paste keystroke is Control+Shift+V.
    static bool isTerminalApp(const std::optional<RunningApp>& app);

    // Worker. Snapshot into env.saved (the one read ahead when it is still good), the text onto
    // the pasteboard, env.mine, the keystroke.
    std::optional<PasteError> pasteViaPasteboard(const QString& text, LiveEnv& env);
    // Main thread. Puts env.saved back once the target has read our text (a short moment after its
    // last request since the keystroke, at the latest kRestoreLimit after the paste), unless the
    // pasteboard changed.
    void scheduleRestore(LiveEnv& env);
    // Main thread. Writes the snapshot back when the change count is still the expected one.
    static void restorePasteboard(Pasteboard& pasteboard, qint64 expected, const PasteboardSnapshot& snapshot);

    // Worker: runs fn on the main thread and waits for its value; none when the inserter is being
    // destroyed. Public for LiveEnv.
    template <class F>
    auto onMainWait(F fn) -> std::optional<decltype(fn())> {
        return onMainWait(std::move(fn), stop_.get_token());
    }
    // The same, also giving up when `st` stops; fn may still run after that, so it must hold
    // nothing of the caller's by reference.
    template <class F>
    auto onMainWait(F fn, std::stop_token st) -> std::optional<decltype(fn())>;
    bool sleep(double seconds);  // worker; false once the inserter is being destroyed

private:
    DeliveryResult deliverTo(const QString& text, const std::optional<RunningApp>& target,
                             std::shared_ptr<SnapshotPrefetch> early);
    // Drops a snapshot read ahead; the worker waits for its read to stop.
    void release(std::shared_ptr<SnapshotPrefetch> early);
    void logResult(const DeliveryResult& r, const QString& appId);
    void finish(std::function<void(DeliveryResult)> done, DeliveryResult r);

    Workspace& workspace_;
    Accessibility& accessibility_;
    Pasteboard& pasteboard_;
    Hooks hooks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread
    std::stop_source stop_;
    std::unique_ptr<QObject> restoreTimers_;  // parent of the pending restores
    std::shared_ptr<SnapshotPrefetch> prefetch_;   // main thread; for the next delivery
    SerialQueue queue_{QStringLiteral("insert")};  // last: joined first
};

template <class F>
auto Inserter::onMainWait(F fn, std::stop_token st) -> std::optional<decltype(fn())> {
    using R = decltype(fn());
    struct State {
        std::mutex m;
        std::condition_variable_any cv;
        std::optional<R> value;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    onMain([state, fn = std::move(fn), alive = alive_]() mutable {
        std::optional<R> v;
        if (*alive)
            v.emplace(fn());
        std::lock_guard lk(state->m);
        state->value = std::move(v);
        state->done = true;
        state->cv.notify_all();
    });
    std::unique_lock lk(state->m);
    if (!state->cv.wait(lk, st, [&] { return state->done; }))
        return std::nullopt;
    return std::move(state->value);
}
