// The controller's making and unmaking: the system's own collaborators wherever the environment
// leaves one empty, the teardown that cancels and waits for what still runs, the published fields'
// setters and the settings the parts read. The other parts: DictationStart.cpp (entry points, the
// start of a recording), DictationNotices.cpp (errors, the done chip, the resend card, hiding),
// DictationTick.cpp (the tick and its watchdogs), DictationMic.cpp, DictationSegments.cpp
// (segments and the speculative request), DictationCaptions.cpp, DictationFinish.cpp (the end of
// a recording) and DictationHandoff.cpp (the result hand-off and the cards).
#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "audio/MicLogDevice.h"
#include "cloud/CloudClient.h"
#include "platform/audio/PulseAudioDevices.h"
#include "cloud/SegmentRequests.h"
#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "dictation/ErrorNotes.h"
#include "logic/Rules.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Not owned: setShared() fills it and the destructor of the same controller clears it.
Dictation* sharedInstance = nullptr;

}  // namespace

// Fills each empty hook with the system's own, in an order that matters: many defaults capture or
// copy entries settled further up, such as the devices, the backup folder, the log and the clock.
// A hook the caller supplied is left alone.
Dictation::Dictation(Env env, QObject* parent)
    : QObject(parent), env_(std::move(env)), final_(env_.requests), self_(this),
      captionQueue_(std::make_shared<SerialQueue>(QStringLiteral("mic.caption"))) {
    // These three have no substitute and are used below or in the default hooks without a null
    // check, so the caller has to supply them.
    Q_ASSERT(env_.defaults && env_.usage && env_.queue);
    if (env_.backupFolder.isEmpty())
        env_.backupFolder = Recorder::backupFolder();
    if (!env_.now)
        env_.now = &Clock::now;
    // Settled before the recorder and device-name hooks, which each capture a share of this
    // pointer and so use the same devices object.
    if (!env_.devices)
        env_.devices = std::make_shared<PulseAudioDevices>();
    if (!env_.makeRecorder)
        env_.makeRecorder = [devices = env_.devices] { return Recorder::create({}, devices); };
    if (!env_.level)
        env_.level = [](const Recorder& r) { return r.level(); };
    if (!env_.inputDeviceName)
        env_.inputDeviceName = [devices = env_.devices] { return MicLog::inputDeviceName(*devices); };
    if (!env_.inputDeviceSummary)
        env_.inputDeviceSummary = [devices = env_.devices] { return MicLog::inputDeviceSummary(*devices); };
    if (!env_.speechLocale)
        env_.speechLocale = &L10n::speechLocale;
    if (!env_.effectiveLanguage)
        env_.effectiveLanguage = [settings = env_.defaults, usage = env_.usage] {
            return Tr::effectiveLanguage(*settings, usage->raw());
        };
    // Without a cloud client the caller still gets a transport it can call; each use of it ends
    // with the cancellation error.
    if (!env_.segmentTransport)
        env_.segmentTransport = [cloud = env_.cloud](const QString& script) -> SegmentUploader::Transport {
            if (cloud)
                return Cloud::segmentTransport(*cloud, script);
            return [](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> {
                return Cloud::ServiceError(Cloud::cancellationError());
            };
        };
    if (!env_.log)
        env_.log = &MicLog::write;
    if (!env_.cleanQueue) {
        QueueStore* q = env_.queue;
        QueueInFlight* f = env_.inFlight;
        QueueResend* r = env_.resend;
        const QString backups = env_.backupFolder;
        // Captures the pointers and the folder as they stand now, so the queue objects have to
        // outlive the hook. A resend object does the cleaning when there is one; otherwise the
        // store is pruned directly, with the ids in flight passed along, or an empty set when
        // nothing tracks them.
        env_.cleanQueue = [q, f, r, backups] {
            if (r)
                r->cleanQueue();
            else
                (void)q->prune(QDateTime::currentDateTimeUtc(), f ? f->snapshot() : QSet<QString>(), backups);
        };
    }
    if (!env_.copyText)
        env_.copyText = [](const QString& text) {
            if (QClipboard* c = QGuiApplication::clipboard()) {
                c->clear();
                c->setText(text);
            }
        };
    if (!env_.takeLastReply)
        env_.takeLastReply = [last = lastReply_] { return last->take(); };
    if (!env_.refreshUsage)
        env_.refreshUsage = [this] {
            // Finished tasks are dropped first, or the list would grow with each refresh. The new
            // task joins resends_ so that the destructor cancels it; it uses the client and usage
            // pointers, which have to stay valid until it ends.
            std::erase_if(resends_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
            if (CloudClient* cloud = env_.cloud)
                resends_.push_back(Task::run([cloud, usage = env_.usage](std::stop_token st) {
                    (void)Cloud::refreshUsage(*cloud, *usage, st);
                }));
        };
    // Null without a cloud client, which turns the three timing hooks below into calls that do
    // nothing.
    NetTiming* timing = env_.cloud ? &env_.cloud->timing() : nullptr;
    if (!env_.flushPending)
        env_.flushPending = [timing] {
            if (timing)
                timing->flushPending();
        };
    if (!env_.flushPendingAfterInsert)
        env_.flushPendingAfterInsert = [timing] {
            if (timing)
                timing->flushPendingAfterInsert();
        };
    if (!env_.setStopUptime)
        env_.setStopUptime = [timing](std::optional<double> uptime) {
            if (timing)
                timing->setStopUptime(uptime);
        };
    if (!env_.transcribeSpeculative)
        env_.transcribeSpeculative = [cloud = env_.cloud](const Cloud::TranscribeRequest& request,
                                                          std::stop_token stop) -> std::optional<Cloud::TranscribeResult> {
            if (!cloud)
                return std::nullopt;
            return Cloud::transcribeSpeculative(*cloud, request, stop);
        };
    // The request parts have their own client, usage, log and clock; the empty ones take the
    // controller's, which are all settled by now.
    if (!env_.requests.cloud)
        env_.requests.cloud = env_.cloud;
    if (!env_.requests.usage)
        env_.requests.usage = env_.usage;
    if (!env_.requests.log)
        env_.requests.log = env_.log;
    if (!env_.requests.now)
        env_.requests.now = env_.now;
    // final_ was first built in the initialiser list from requests that could still have gaps, so
    // it is built again from the completed ones.
    final_ = FinalTranscription(env_.requests);
    if (!env_.speech) {
        // Static, so the pointer stays valid for as long as any controller may use it; controllers
        // without a recogniser share this one.
        static LinuxSpeechRecognizer none;
        env_.speech = &none;
    }
    // Made only now because it takes the recogniser, the locale hook and the log, which may have
    // been empty until the lines above.
    live_ = std::make_shared<LiveCaption>(*env_.speech, env_.speechLocale, env_.log);
    lastText_ = env_.defaults->getString(QStringLiteral("last.text")).value_or(QString());
    eng_ = PauseEngine(env_.now());
    warmAt_ = recOpenAt_ = startAt_ = heldDeadline_ = env_.now();
    hotAt_ = env_.now();
    recId_ = randomHexId();
}

Dictation::~Dictation() {
    // Checked so that destroying another controller does not withdraw the one that is published.
    if (sharedInstance == this)
        sharedInstance = nullptr;
    genBox_->advance();
    if (speculativeJob_)
        speculativeJob_->cancel();
    if (segSess_)
        segSess_->close();
    if (rec_ && !rec_->isStopped())
        rec_->stop();
    // All three lists are cancelled before any is waited for, so the tasks wind down side by side
    // and the wait is nearer to the slowest one than to the sum of all.
    for (auto& t : finishes_)
        t->cancel();
    for (auto& t : speculativeTasks_)
        t->cancel();
    for (auto& t : resends_)
        t->cancel();
    waitForFinishes();
    waitForResends();
    for (auto& t : speculativeTasks_)
        t->wait();
    // Live captions are stopped through the caption queue, not directly from this thread. The job
    // holds its own share of the object.
    captionQueue_->sync([live = live_] { live->stop(); });
}

Dictation* Dictation::shared() { return sharedInstance; }

void Dictation::setShared(Dictation* d) { sharedInstance = d; }

// ---------------------------------------------------------------- published fields

void Dictation::setPhase(DictationPhase p) {
    // Compared before the move, which leaves p unusable for a comparison. The signal comes after
    // the assignment, so a slot reads the new phase.
    const bool changed = !(p == phase_);
    phase_ = std::move(p);
    if (changed)
        emit phaseChanged();
}

// This setter and the ones below, down to the queue count, return early on an equal value, so
// repeated calls cause no signals. They store before they emit, so a slot reads the new value.
void Dictation::setWarming(bool w) {
    if (w == warming_)
        return;
    warming_ = w;
    emit warmingChanged();
}

void Dictation::setLevel(float l) {
    // An exact comparison without tolerance: even a tiny change of level is signalled.
    if (l == level_)
        return;
    level_ = l;
    emit levelChanged();
}

void Dictation::setElapsed(double e) {
    if (e == elapsed_)
        return;
    elapsed_ = e;
    emit elapsedChanged();
}

void Dictation::setCaption(const QString& c) {
    if (c == caption_)
        return;
    caption_ = c;
    emit captionChanged();
}

void Dictation::setTrHint(bool on) {
    if (on == trHint_)
        return;
    trHint_ = on;
    emit trHintChanged();
}

void Dictation::setQueueCount(int n) {
    if (n == queueCount_)
        return;
    queueCount_ = n;
    emit queueCountChanged();
}

// The number itself says nothing; its change tells views to read the history again, so each call
// signals.
void Dictation::bumpHistoryRev() {
    ++historyRev_;
    emit historyRevChanged();
}

// ---------------------------------------------------------------- settings and waits

void Dictation::write(const QString& line) const { env_.log(line); }

bool Dictation::soundOn() const { return ErrorNotes::defaultsBool(QStringLiteral("sound"), *env_.defaults); }

int Dictation::endMode() const {
    // A missing setting is passed on as an empty string, so EndMode::fromString also decides the
    // default.
    return EndMode::fromString(env_.defaults->getString(QStringLiteral("endMode")).value_or(QString()));
}

double Dictation::pauseLength() const {
    // The stored seconds are snapped to 1, 2 or 3: 0.5 gives 1, 1.25 and 2.4 give 2, and 2.5 or 10
    // gives 3. A missing, zero or negative value gives 2.
    const double p = env_.defaults->getDouble(QStringLiteral("pauseSec")).value_or(0);
    if (p <= 0)
        return 2;
    if (p < 1.25)
        return 1;
    if (p < 2.5)
        return 2;
    return 3;
}

bool Dictation::tickRunning() const { return ticking_; }

void Dictation::syncCaptionQueue() {
    // The empty job is there only for the wait: on a serial queue its turn comes after the jobs
    // queued before it.
    captionQueue_->sync([] {});
}

// Waits without cancelling, and blocks the calling thread until each task has ended. A caller that
// wants them cut short has to cancel them first, as the destructor does.
void Dictation::waitForFinishes() {
    for (auto& t : finishes_)
        t->wait();
}
