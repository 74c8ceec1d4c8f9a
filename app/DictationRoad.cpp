#include "app/DictationRoad.h"

#include "audio/Recorder.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "delivery/DictHistory.h"
#include "delivery/Inserter.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "dictation/Dictation.h"
#include "dictation/Hotkey.h"
#include "dictation/OverlayOnDemand.h"
#include "logic/Rules.h"
#include "platform/foundation/Defaults.h"
#include "platform/pasteboard/Pasteboard.h"
#include "service/UpdateManager.h"

// The controller speaks to delivery through its own small interface.
class DictationRoad::InserterBridge : public DictationInserter {
public:
    explicit InserterBridge(Inserter& inserter) : inserter_(inserter) {}
    void deliver(const QString& text, const std::optional<RunningApp>& app,
                 std::function<void(const Result&)> done) override {
        inserter_.deliver(text, app, [done = std::move(done)](DeliveryResult r) {
            Result out;
            out.how = r.how == DeliveryResult::How::insert  ? Result::insert
                      : r.how == DeliveryResult::How::paste ? Result::paste
                                                            : Result::keep;
            out.card = r.card;
            out.clipboard = r.clipboard;
            out.reason = r.reason;
            out.noTarget = r.noTarget;
            out.unconfirmed = r.unconfirmed;
            done(out);
        });
    }
    void prefetch() override { inserter_.prefetchSnapshot(); }
    void dropPrefetch() override { inserter_.dropPrefetch(); }

private:
    Inserter& inserter_;
};

// The bar needs the controller for its view, and the controller needs the bar: the controller is
// given this forwarder, which the bar joins once it exists.
class DictationRoad::OverlayBridge : public DictationOverlay {
public:
    OverlayOnDemand* target = nullptr;
    void show(bool interactive) override {
        if (target)
            target->show(interactive);
    }
    void hide() override {
        if (target)
            target->hide();
    }
    bool mouseInCard() const override { return target && target->mouseInCard(); }
};

DictationRoad::DictationRoad(Parts parts, QObject* parent)
    : QObject(parent), parts_(parts), inFlight_(std::make_unique<QueueInFlight>()) {
    QueueResend::Env r;
    r.cloud = &parts_.cloud;
    r.queue = &parts_.queue;
    r.inFlight = inFlight_.get();
    r.history = &parts_.history;
    r.settings = &parts_.defaults;
    r.backupFolder = Recorder::backupFolder();
    Usage* usage = &parts_.usage;
    r.addToday = [usage](const QString& text) {
        usage->addToday(Usage::units(text, L10n::script() == QLatin1String("en")));
    };
    resend_ = std::make_unique<QueueResend>(std::move(r));

    inserter_ = std::make_unique<Inserter>(parts_.workspace, parts_.accessibility, parts_.pasteboard);
    bridge_ = std::make_unique<InserterBridge>(*inserter_);
    overlayBridge_ = std::make_unique<OverlayBridge>();

    Dictation::Env e;
    e.cloud = &parts_.cloud;
    e.defaults = &parts_.defaults;
    e.usage = &parts_.usage;
    e.queue = &parts_.queue;
    e.inFlight = inFlight_.get();
    e.overlay = overlayBridge_.get();
    e.inserter = bridge_.get();
    e.resend = resend_.get();
    e.history = &parts_.history;
    e.gates = parts_.gates;
    e.speech = parts_.speech;
    e.sound = parts_.sound;
    e.workspace = &parts_.workspace;
    e.devices = parts_.devices;
    Pasteboard* pb = &parts_.pasteboard;
    e.copyText = [pb](const QString& text) { pb->setText(text); };
    e.typingShut = [pb] { return pb->waylandTypingShut(); };
    Hotkey* hotkey = &parts_.hotkey;
    e.hotkeyRecording = [hotkey](bool recording, double start) { hotkey->setRecording(recording, start); };
    // A relaunch the updater holds for a recording goes once the dictation is no longer busy.
    if (UpdateManager* updates = parts_.updates)
        e.setDictationBusy = [updates](bool busy) { updates->setDictationBusy(busy); };
    dictation_ = std::make_unique<Dictation>(std::move(e));

    Overlay::Hooks overlayHooks;
    Defaults* defaults = &parts_.defaults;
    overlayHooks.endMode = [defaults] { return EndMode::current(*defaults).name(); };
    overlay_ = std::make_unique<OverlayOnDemand>(parts_.views, dictation_.get(), std::move(overlayHooks));
    overlayBridge_->target = overlay_.get();
    // Queued: the change may come from a click inside a view; the bar's own texts follow it.
    parts_.defaults.observe(QStringLiteral("language"), this, [this] {
        QMetaObject::invokeMethod(this, [this] { overlay_->reloadView(); }, Qt::QueuedConnection);
    });

    Dictation* d = dictation_.get();
    parts_.hotkey.onDouble = [d](double t) { d->toggle(QStringLiteral("雙擊 Control"), t); };
    parts_.hotkey.onSingle = [d] { d->controlPressed(); };
    parts_.hotkey.onEsc = [d] { d->escPressed(); };
    // The bar's window and view take some tens of milliseconds to make: started at the first tap,
    // they are ready by the second.
    OverlayOnDemand* bar = overlay_.get();
    parts_.hotkey.onFirstTap = [bar] { bar->prepare(); };
}

DictationRoad::~DictationRoad() {
    // The hotkey outlives the road: its callbacks must not reach the controller any more.
    parts_.hotkey.onDouble = [](double) {};
    parts_.hotkey.onSingle = [] {};
    parts_.hotkey.onEsc = [] {};
    parts_.hotkey.onFirstTap = [] {};
    overlayBridge_->target = nullptr;
    overlay_.reset();
    dictation_.reset();
}

void DictationRoad::start() { parts_.hotkey.start(); }

void DictationRoad::drainQueue(std::stop_token stop, bool send) { dictation_->drainQueueNow(stop, send); }

void DictationRoad::cleanQueue() { resend_->cleanQueue(); }
