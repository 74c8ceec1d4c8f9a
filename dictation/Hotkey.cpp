/*
 * Turns Control taps and Esc presses seen by an input tap into callbacks on the main thread.
 * start() spawns the listener, which creates the tap, publishes it for the destructor to wake, and
 * passes its events to handle(). There input is dropped while the main thread is stalled;
 * otherwise the detector judges the Control changes and the outcome is posted with onMain. State
 * shared between the threads is copied in and out under lock_, while the tap, the detector and the
 * valve flag stay with the listener.
 */
#include "dictation/Hotkey.h"

#include "common/MicLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"

#include <cstring>
#include <pthread.h>

namespace {

// Thread names are limited to 15 bytes; cut the UTF-8 name at a character boundary.
void nameThisThread(const QString& name) {
    QByteArray n = name.toUtf8();
    // kThreadName has six characters of three bytes, 18 in all. The cut at 15 falls on the start
    // of the sixth, so five remain; a cut inside a character would step back to its first byte.
    qsizetype cut = std::min<qsizetype>(15, n.size());
    while (cut > 0 && cut < n.size() && (quint8(n[cut]) & 0xC0) == 0x80)
        --cut;  // never split a character
    n.truncate(cut);
    pthread_setname_np(pthread_self(), n.constData());
}

}  // namespace

Hotkey::Hotkey() : Hotkey(Hooks{}) {}

// mainLoop is the one hook not filled in here: it stays null until start(), which must therefore
// come before any event is handled.
Hotkey::Hotkey(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {
    if (!hooks_.makeTap)
        hooks_.makeTap = [] { return makeSystemEventTap(); };
    if (!hooks_.systemLog)
        hooks_.systemLog = [](SystemLog::Level level, const QString& m) { SystemLog::write(QStringLiteral("hotkey"), m, level); };
    if (!hooks_.micLog)
        hooks_.micLog = [](const QString& m) { MicLog::write(m); };
    if (!hooks_.uptime)
        hooks_.uptime = [] { return Clock::uptime(); };
    self_ = this;
}

Hotkey::~Hotkey() {
    // Set before the lock is taken: a listener that has not yet published its tap then finds the
    // flag at its loop test and never goes to sleep. The join comes after the lock is released,
    // because the listener needs lock_ to finish.
    stopping_ = true;
    std::thread t;
    {
        std::lock_guard lk(lock_);
        t = std::move(thread_);
        if (waking_)
            waking_->wake();
    }
    if (t.joinable())
        t.join();
}

void Hotkey::start() {
    if (!hooks_.mainLoop)
        hooks_.mainLoop = &mainLoopWatch();  // made on the main thread, before any listener reads it
    std::lock_guard lk(lock_);
    if (threadAlive_)
        return;
    // Assigning to a joinable std::thread would terminate the program. Joining under the lock
    // cannot deadlock, since clearing threadAlive_ is the last thing a failed listener does with
    // lock_ held.
    if (thread_.joinable())
        thread_.join();  // a listener whose tap could not be created; it has ended or is ending
    threadAlive_ = true;
    ++threadsStarted_;
    thread_ = std::thread([this] { listen(); });
}

void Hotkey::setRecording(bool recording, double recStart) {
    std::lock_guard lk(lock_);
    recording_ = recording;
    recStart_ = recStart;
}

Hotkey::Health Hotkey::health() const {
    // Both flags are read under one lock, so they belong to the same attempt. Both false means
    // that no attempt has ended yet.
    std::lock_guard lk(lock_);
    return Health{tapOK_, tapFailed_};
}

bool Hotkey::hasListenerThread() const {
    std::lock_guard lk(lock_);
    return threadAlive_;
}

int Hotkey::threadsStarted() const {
    std::lock_guard lk(lock_);
    return threadsStarted_;
}

void Hotkey::listen() {
    nameThisThread(kThreadName);
    std::unique_ptr<EventTap> tap = hooks_.makeTap();
    const Status created = tap ? tap->create() : Status(Error(QStringLiteral("X11"), 0, QStringLiteral("no tap")));
    if (!created) {
        const QString cause = causeText(created.error());
        bool changed;
        {
            std::lock_guard lk(lock_);
            // An empty loggedFailure_ differs from every cause, so the first failure is always
            // logged. Three failures with one cause log it once and leave failedStarts_ at 3 for
            // the message on success.
            changed = loggedFailure_ != cause;
            loggedFailure_ = cause;
            ++failedStarts_;
        }
        // The permissions poll starts the listener again every 1.5 s: a lasting refusal is told once.
        if (changed) {
            hooks_.systemLog(SystemLog::Level::Error, QStringLiteral("監聽建立失敗（沒有權限？）"));
            hooks_.systemLog(SystemLog::Level::Error, QStringLiteral("監聽建立失敗原因：") + cause);
        }
        std::lock_guard lk(lock_);
        threadAlive_ = false;
        tapOK_ = false;
        tapFailed_ = true;
        return;
    }
    tap_ = std::move(tap);
    int failedBefore = 0;
    {
        std::lock_guard lk(lock_);
        tapOK_ = true;
        tapFailed_ = false;
        waking_ = tap_.get();
        if (loggedFailure_)
            failedBefore = failedStarts_;
        loggedFailure_.reset();
        failedStarts_ = 0;
    }
    tap_->setEnabled(true);
    if (failedBefore > 0)
        hooks_.systemLog(SystemLog::Level::Default,
                         QStringLiteral("監聽建立不再失敗（之前失敗 %1 次）").arg(failedBefore));
    hooks_.systemLog(SystemLog::Level::Default, QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）"));
    if (!tap_->hasKeyboard())
        hooks_.systemLog(SystemLog::Level::Default, QStringLiteral("熱鍵監聽還沒有鍵盤可聽（等鍵盤接上）"));

    const EventTap::Handler handler = [this](const TapEvent& e) { handle(e); };
    while (!stopping_) {
        // Asleep until input comes; only while the valve holds the tap off does the listener look
        // at the main thread on its own, to switch the tap on again once it answers.
        tap_->waitEvents(pausedBySafety_ ? kValveInterval : EventTap::kNoLimit, handler);
        if (pausedBySafety_)
            safetyValve();
    }
    {
        // Withdrawn before the tap is destroyed, so that the destructor, which wakes it under the
        // same lock, cannot reach a dead tap.
        std::lock_guard lk(lock_);
        waking_ = nullptr;
    }
    tap_.reset();
}

QString Hotkey::causeText(const Error& e) {
    if (e.domain != ErrorDomain::posix)
        return e.message.isEmpty() ? e.domain + QLatin1Char(' ') + QString::number(e.code) : e.message;
    // A POSIX error's message is "what: reason" with the reason in the user's language; the
    // reason is put as the C library words it untranslated.
    QString what = e.message;
    // With a localised message "/dev/input/event3: <reason>" the reason is chopped and "Permission
    // denied" put in its place. A message that is only the reason becomes empty and yields the
    // untranslated text alone; one that matches neither way is kept whole with that text added.
    const QString localised = QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(int(e.code)));
    if (what.endsWith(localised))
        what.chop(localised.size());
    else if (what == localised.mid(2))
        what.clear();
    const char* reason = ::strerrordesc_np(int(e.code));
    const QString text = reason ? QString::fromLatin1(reason) : QStringLiteral("error %1").arg(e.code);
    return what.isEmpty() ? text : what + QStringLiteral(": ") + text;
}

void Hotkey::handle(const TapEvent& e) {
    // TapDisabled skips the stall check because it reports on the tap itself and is no user input.
    if (e.type != TapEvent::Type::TapDisabled && !mainThreadAnswers())
        return;
    {
        // The detector belongs to this thread, so it gets a fresh copy of the recording state
        // before judging the event.
        std::lock_guard lk(lock_);
        detector_.recording = recording_;
        detector_.recStart = recStart_;
    }
    switch (e.type) {
    case TapEvent::Type::TapDisabled:
        // A tap that the valve switched off must stay off until safetyValve() brings it back.
        if (tap_ && !pausedBySafety_)
            tap_->setEnabled(true);
        return;
    case TapEvent::Type::LeftMouseDown:
    case TapEvent::Type::RightMouseDown:
    case TapEvent::Type::OtherMouseDown:
        detector_.otherInput();
        return;
    case TapEvent::Type::KeyDown:
        detector_.otherInput();
        if (e.keyCode == TapKey::escape) {
            // The QPointer is tested when the block runs, so a block still queued after this
            // object is gone does nothing.
            onMain([self = self_] {
                if (self)
                    self->onEsc();
            });
        }
        return;
    case TapEvent::Type::FlagsChanged: {
        const bool control = e.flags & DoubleControlDetector::kControlFlag;
        const bool others = e.flags & DoubleControlDetector::kOtherModifiersMask;
        // Read before the detector runs, because handle() may change lastTapAt. Only a change from
        // no pending tap to a pending one, without a result, counts as a first tap.
        const bool pairPending = detector_.lastTapAt > 0;
        const auto r = detector_.handle(e.keyCode, control, others, Clock::now());
        if (!r) {
            if (!pairPending && detector_.lastTapAt > 0) {
                onMain([self = self_] {
                    if (self)
                        self->onFirstTap();
                });
            }
            return;
        }
        switch (r->kind) {
        case DoubleControlDetector::Result::Kind::Double: {
            // Taken before posting, so the time spent waiting in the main thread's queue does not
            // shift the moment of the double tap.
            const double t = Clock::now();
            hooks_.micLog(QStringLiteral("熱鍵收到（按兩下 Control）"));
            onMain([self = self_, t] {
                if (self)
                    self->onDouble(t);
            });
            return;
        }
        case DoubleControlDetector::Result::Kind::Single:
            hooks_.micLog(QStringLiteral("熱鍵收到（錄音中按一下 Control）"));
            onMain([self = self_] {
                if (self)
                    self->onSingle();
            });
            return;
        case DoubleControlDetector::Result::Kind::TooSlow:
            hooks_.micLog(QStringLiteral("按兩下 Control 間隔 ") + QString::number(r->gapMs) +
                          QStringLiteral(" 毫秒，太慢沒算（要 450 毫秒內）"));
            return;
        }
        return;
    }
    }
}

bool Hotkey::mainThreadAnswers() {
    if (pausedBySafety_)
        return false;  // what a switched-off tap still had in hand
    // A busy time of exactly 1.5 s still passes; at 1.6 s the tap goes off and the event that
    // revealed the stall is dropped. Later events stop at the flag above, so one stall is logged
    // once.
    if (hooks_.mainLoop->busyFor(hooks_.uptime()) <= kStallLimit)
        return true;
    pausedBySafety_ = true;
    tap_->setEnabled(false);
    hooks_.systemLog(SystemLog::Level::Error, QStringLiteral("主執行緒沒回應，先關掉熱鍵監聽（安全閥）"));
    return false;
}

void Hotkey::safetyValve() {
    if (!tap_)
        return;
    // Uses the same limit as the switch-off. The flag is cleared before the tap is enabled, so the
    // next event is judged afresh.
    if (pausedBySafety_ && hooks_.mainLoop->busyFor(hooks_.uptime()) <= kStallLimit) {
        pausedBySafety_ = false;
        tap_->setEnabled(true);
        hooks_.systemLog(SystemLog::Level::Default, QStringLiteral("主執行緒恢復，重新開啟熱鍵監聽"));
    }
}
