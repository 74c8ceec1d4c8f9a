/*
 * Keeps the state of the desktop's grants and decides when to offer a repair. A timer polls the
 * reader on a serial queue; results are posted to the main thread, where apply() stores them and
 * updateRepair() combines them with the hotkey listener's state. A recheck takes the same path but
 * reads afresh and waits for the listener to settle. The model's fields are changed on the main
 * thread, while queue items carry only the shared reader and a guarded pointer to the model.
 */
#include "window/permissions/Permissions.h"

#include "platform/desktop/ProgramLauncher.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"
#include "platform/permissions/PermissionReader.h"
#include "platform/permissions/SettingsPanes.h"

#include <QElapsedTimer>
#include <QTimer>

Permissions::Permissions(Defaults& defaults, std::shared_ptr<PermissionReader> reader, ProgramLauncher& launcher,
                         HotkeyLink hotkey, std::function<double()> clock, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      reader_(std::move(reader)),
      launcher_(launcher),
      hotkey_(std::move(hotkey)),
      clock_(std::move(clock)),
      self_(this) {
    if (!clock_)
        clock_ = [] { return Clock::uptime(); };
    const std::optional<QString> last = defaults_.getString(kLastRunBuildKey);
    // Decided once and kept for the life of this object, even after updateRepair() stores the
    // current build. No stored build counts as changed.
    buildChanged_ = !last || *last != currentBuild();
    listenCommand_ = reader_ ? reader_->inputMonitoringCommand() : QString();
    q_ = std::make_shared<SerialQueue>(kQueueLabel);
}

// The queue's worker finishes its items and joins; results it posts find the model gone.
Permissions::~Permissions() = default;

void Permissions::start() {
    // The timer doubles as the started mark, so a second call does not add another poll.
    if (timer_)
        return;
    timer_ = new QTimer(this);
    timer_->setInterval(int(kPollInterval * 1000));
    connect(timer_, &QTimer::timeout, this, &Permissions::refresh);
    timer_->start();
    // The first readings are asked for at once instead of after a full interval.
    refresh();
}

QString Permissions::currentBuild() { return AppInfo::buildNumber(); }

namespace {
// polled: the readings the reader keeps from change notices are taken from them.
Permissions::Readings take(PermissionReader& reader, bool polled) {
    Permissions::Readings r;
    r.micState = polled ? reader.polledMicrophone() : reader.microphone();
    r.mic = r.micState == MicState::authorized;
    const PermissionReader::Listen listen = reader.listenState();
    r.listenOK = listen == PermissionReader::Listen::granted;
    // noKeyboard is kept apart from a refusal: listenOK is false in both cases, but without a
    // keyboard updateRepair() does not blame input monitoring.
    r.keyboard = listen != PermissionReader::Listen::noKeyboard;
    r.ax = polled ? reader.polledAccessibility() : reader.accessibility();
    r.dictationOn = reader.systemDictation();
    r.speech = reader.speechRecognition();
    return r;
}
}  // namespace

Permissions::Readings Permissions::read(PermissionReader& reader) { return take(reader, false); }

Permissions::Readings Permissions::poll(PermissionReader& reader) { return take(reader, true); }

void Permissions::refresh() {
    // Only the queue, the reader and a guarded pointer are touched, so any thread may ask.
    std::shared_ptr<PermissionReader> reader = reader_;
    QPointer<Permissions> self = self_;
    // The item shares ownership of the reader, so a poll still waiting when the model goes away
    // has a live reader to use.
    q_->async([reader, self] { deliver(poll(*reader), self); });
}

void Permissions::runOnQueue(std::function<void()> work) { q_->async(std::move(work)); }

// Reads on the caller's thread, so the caller waits for the reader; only the result is posted on.
void Permissions::check() { deliver(read(*reader_), self_); }

void Permissions::deliver(const Readings& r, QPointer<Permissions> self) {
    onMain([self, r] {
        // Tested inside the posted work, because the model may be destroyed between posting and
        // running.
        if (self)
            self->apply(r.mic, r.ax, r.dictationOn, r.speech, r.micState, r.listenOK, r.keyboard);
    });
}

namespace {
template <class T, class Signal>
void publish(Permissions* model, T& field, T value, Signal signal) {
    if (field == value)
        return;
    // Stored before the signal, so a handler that reads the property gets the new value. An equal
    // value sends nothing, which keeps the regular polls silent.
    field = value;
    emit(model->*signal)();
}
}  // namespace

void Permissions::apply(bool mic, bool ax, bool dictationOn, bool speech, MicState micState, bool listenOK,
                        bool keyboardFound) {
    publish(this, micState_, micState, &Permissions::micStateChanged);
    publish(this, listenOK_, listenOK, &Permissions::listenOKChanged);
    publish(this, noKeyboard_, !keyboardFound, &Permissions::noKeyboardChanged);
    publish(this, mic_, mic, &Permissions::micChanged);
    publish(this, speech_, speech, &Permissions::speechChanged);
    publish(this, dictationOn_, dictationOn, &Permissions::dictationOnChanged);

    const double now = clock_();
    if (ax != ax_) {
        ax_ = ax;
        // Set before axChanged is sent. Losing the grant clears the time, so a later grant starts
        // its waiting periods from zero.
        axSince_ = ax ? std::optional<double>(now) : std::nullopt;
        emit axChanged();
    }

    // At every poll, so a listener whose tap could not be made (it drops its thread) is retried.
    if (ax_ && axSince_ && now - *axSince_ >= kStartListenerAfter && hotkey_.hasThread && !hotkey_.hasThread()) {
        if (hotkey_.start)
            hotkey_.start();
    }
    // Runs even when no reading changed, since the tap's state and the elapsed times move on
    // between polls.
    updateRepair();
}

void Permissions::updateRepair() {
    const double now = clock_();
    // A missing callback counts as false. These flags and listenBad_ are updated first because the
    // accessibility verdict below is built from them.
    publish(this, tapOK_, hotkey_.tapOK ? hotkey_.tapOK() : false, &Permissions::tapOKChanged);
    publish(this, tapFailed_, hotkey_.tapFailed ? hotkey_.tapFailed() : false, &Permissions::tapFailedChanged);
    // Where input monitoring is the keyboards' group, keyboards this user may not read are its
    // fault: the tap that cannot read them says nothing about accessibility.
    publish(this, listenBad_, !listenCommand_.isEmpty() && !listenOK_ && !noKeyboard_, &Permissions::listenBadChanged);
    if (!tapFailed_ && !listenBad_)
        publish(this, recheckFailed_, false, &Permissions::recheckFailedChanged);

    // A grant younger than kTapGrace is not blamed for a tap that is not yet running. After that,
    // granted accessibility without a working tap counts as bad, unless listenBad_ already
    // explains it.
    const bool axLong = axSince_ && now - *axSince_ >= kTapGrace;
    const bool axBad = !ax_ || (!tapOK_ && axLong && !listenBad_);
    const bool micBad = micState_ != MicState::authorized;
    publish(this, micBad_, micBad, &Permissions::micBadChanged);
    publish(this, axBad_, axBad, &Permissions::axBadChanged);

    const bool bad = axBad_ || micBad_ || listenBad_;
    if (bad) {
        // Keeps the first moment of an unbroken run of trouble; changing from one fault to another
        // does not restart it.
        if (!badSince_)
            badSince_ = now;
    } else {
        badSince_.reset();
        publish(this, forceRepair_, false, &Permissions::forceRepairChanged);
        // The build is stored only once everything is well. With "41" stored and "42" running,
        // trouble shows the repair at once in each run until a healthy poll stores "42".
        const std::optional<QString> last = defaults_.getString(kLastRunBuildKey);
        if (!last || *last != currentBuild())
            defaults_.set(kLastRunBuildKey, currentBuild());
    }
    const bool badLong = badSince_ && now - *badSince_ > kBadForLong;
    // On an unchanged build, trouble must last longer than kBadForLong before the repair shows,
    // unless forceRepair_ asks for it sooner.
    publish(this, showRepair_, bad && (buildChanged_ || badLong || forceRepair_), &Permissions::showRepairChanged);
}

void Permissions::fixMic() {
    switch (micState_) {
    case MicState::restricted:
    case MicState::denied:
        openSettings(QStringLiteral("mic"));
        break;
    case MicState::notDetermined: {
        QPointer<Permissions> self = self_;
        // The answer may come on any thread; it only asks for a poll.
        reader_->requestMicrophone([self] {
            onMain([self] {
                if (self)
                    self->refresh();
            });
        });
        break;
    }
    case MicState::authorized:
        if (micBad_) {
            publish(this, forceRepair_, true, &Permissions::forceRepairChanged);
            updateRepair();
        }
        break;
    }
}

void Permissions::fixAccessibility() {
    if (!ax_) {
        promptAccessibility();
        // The settings follow the prompt by a second. With this as context, the call is dropped if
        // the model is destroyed first.
        QTimer::singleShot(1000, this, [this] { openSettings(QStringLiteral("ax")); });
    } else if (axBad_) {
        // Here the grant is present but the tap still does not work, so another prompt would not
        // help; the repair is shown without waiting for kBadForLong.
        publish(this, forceRepair_, true, &Permissions::forceRepairChanged);
        updateRepair();
    }
}

void Permissions::requestListen() {
    std::shared_ptr<PermissionReader> reader = reader_;
    QPointer<Permissions> self = self_;
    q_->async([reader, self] {
        if (!reader->inputMonitoring())
            reader->requestInputMonitoring();
        // The settings open whether or not a request was needed, and after it has returned. Going
        // back to the main thread matters because openSettings() may emit a signal.
        onMain([self] {
            if (self)
                self->openSettings(QStringLiteral("listen"));
        });
    });
}

void Permissions::recheck() {
    // One recheck at a time: the flag is set before the queue item is added and cleared in
    // finishRecheck(), so every way out of recheckWith() has to go through there.
    if (rechecking_)
        return;
    publish(this, rechecking_, true, &Permissions::recheckingChanged);
    std::shared_ptr<PermissionReader> reader = reader_;
    QPointer<Permissions> self = self_;
    q_->async([reader, self] {
        // Uses read() rather than poll(), so readings kept from change notices are asked for
        // again.
        const Readings r = read(*reader);
        onMain([self, r] {
            if (self)
                self->recheckWith(r);
        });
    });
}

void Permissions::recheckWith(const Readings& r) {
    apply(r.mic, r.ax, r.dictationOn, r.speech, r.micState, r.listenOK, r.keyboard);
    // Without accessibility, or without a way to ask about the listener, there is nothing to wait
    // for and the verdict is given at once.
    if (!ax_ || !hotkey_.hasThread) {
        finishRecheck();
        return;
    }
    // apply() starts the listener only after kStartListenerAfter; a recheck asked for by hand does
    // not wait for that.
    if (!hotkey_.hasThread() && hotkey_.start)
        hotkey_.start();
    // The tap is made on the listener's thread (this start's or the poll's): it runs (tapOK) or
    // the thread ends (failed).
    auto* wait = new QTimer(this);
    wait->setInterval(20);
    // Shared because the lambda is copied into the connection, and both copies must measure from
    // the same start.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    auto settled = [this, wait, since] {
        const bool done = !hotkey_.hasThread() || (hotkey_.tapOK && hotkey_.tapOK());
        if (!done && since->elapsed() < kRecheckWaitMs)
            return false;
        wait->stop();
        wait->deleteLater();
        finishRecheck();
        return true;
    };
    // Tried once directly, so a tap that already runs finishes without waiting for the first tick.
    if (settled())
        return;
    connect(wait, &QTimer::timeout, this, settled);
    wait->start();
}

void Permissions::finishRecheck() {
    // Refreshes tapFailed_ and listenBad_ before the verdict uses them. If the wait merely ran out
    // and neither is set, the recheck is not reported as failed.
    updateRepair();
    publish(this, recheckFailed_, ax_ && (tapFailed_ || listenBad_), &Permissions::recheckFailedChanged);
    // Cleared last, so a view that sees the recheck end already has its result.
    publish(this, rechecking_, false, &Permissions::recheckingChanged);
}

void Permissions::promptAccessibility() {
    std::shared_ptr<PermissionReader> reader = reader_;
    // No answer is awaited here; a later poll picks up a grant.
    q_->async([reader] { reader->promptAccessibility(); });
}

QString Permissions::repairCommand() { return SettingsPanes::accessibilityCommand(); }

void Permissions::openSettings(const QString& key) {
    if (!SettingsPanes::isKnownKey(key))
        return;
    SettingsPanes::open(launcher_, key, this, [this, key](bool opened) {
        // The launch result arrives through this callback. Success is silent; failure is logged
        // and passed on with the key, so the view can tell which pane did not open.
        if (opened)
            return;
        SystemLog::write(QStringLiteral("app"), QStringLiteral("設定面板打不開：pane=") + key + QStringLiteral(" desktop=") +
                                                    Text::replaceControlCharacters(SettingsPanes::currentDesktops().join(QLatin1Char(':'))));
        emit settingsNotOpened(key);
    });
}
