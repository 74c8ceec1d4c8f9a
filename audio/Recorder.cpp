/*
 * Runs one microphone take from start to teardown. record() moves onto the serial queue, makes the
 * capture core, publishes it under sl_ and lets startEngine() drive StartSeq, whose attempts reach
 * the engine through Step. The tap then feeds buffers straight to the core, without passing the
 * queue. Engine notifications and the delayed first-buffer check come back as queue jobs holding
 * weak references. The engine fields are touched on the queue, while what other threads read or
 * set sits behind sl_. stop() closes the core on the calling thread and leaves the engine to a
 * queued teardown.
 */
#include "audio/Recorder.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "audio/ActiveTakes.h"
#include "audio/LogRate.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <thread>

namespace {

qint64 msSince(double t0) { return Clock::millisSince(t0); }

QString formatText(double rate, int channels) {
    return QStringLiteral("%1 Hz %2 聲道").arg(wholeRate(rate)).arg(channels);
}

// A take id names a file in the backup folder: anything that could leave that folder, or is not
// a plain name, gets no backup.
bool usableTakeId(const QString& id) {
    // Dots and slashes are outside the set, so "../x" is refused, as are an empty id and one of
    // more than 128 characters.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return re.match(id).hasMatch();
}

}  // namespace

// ---- one start attempt ----

class Recorder::Step : public EngineStep {
public:
    // The plain Recorder pointer is enough because a step lives only inside StartSeq::run, which
    // startEngine() calls and waits for.
    Step(Recorder* r, std::shared_ptr<CaptureCore> c) : r_(r), c_(std::move(c)) {}

    // Puts a fresh engine into the recorder for this attempt; the previous one was already let go
    // by teardown(). The record is filled only after both format queries succeed, so a failed read
    // leaves it at 0 Hz and 0 channels.
    Status readFormat(FormatRecord& rec, double attemptStart) override {
        r_->engine_ = r_->factory_ ? r_->factory_() : nullptr;
        eng_ = r_->engine_.get();
        if (!eng_) return AudioError::make(AudioError::ServerUnavailable, QStringLiteral("no audio engine"));
        auto out = eng_->inputOutputFormat();
        if (!out) return out.error();
        auto in = eng_->inputHardwareFormat();
        if (!in) return in.error();
        rec.outputRate = out.value().sampleRate;
        rec.outputChannels = out.value().channels;
        rec.inputRate = in.value().sampleRate;
        rec.inputChannels = in.value().channels;
        // A mismatch between the two sides is only logged; the attempt goes on with the output
        // side's format.
        const bool differ = !(out.value().sampleRate == in.value().sampleRate) || out.value().channels != in.value().channels;
        r_->write(QStringLiteral("收音：格式 輸出端 %1｜輸入端 %2").arg(formatText(rec.outputRate, rec.outputChannels),
                                                                  formatText(*rec.inputRate, *rec.inputChannels))
                  + (differ ? QStringLiteral("（兩端不一致，裝置切換中）") : QString())
                  + QStringLiteral("（取 inputNode 用了 %1 毫秒，熱鍵後 %2 毫秒）").arg(msSince(attemptStart)).arg(msSince(r_->hotAt_)));
        r_->lastFmt_ = out.value();
        return {};
    }

    // The core must be prepared for the format before the tap goes in, because buffers may arrive
    // as soon as it is installed. tapOn_ is set only after success, so teardown() removes just a
    // tap that exists.
    std::optional<QString> installTap(const FormatRecord& rec) override {
        if (!eng_ || !r_->lastFmt_) return QStringLiteral("沒有 engine");
        if (!c_->prepare(*r_->lastFmt_))
            return QStringLiteral("建不出轉換器（%1）").arg(formatText(rec.outputRate, rec.outputChannels));
        if (auto x = r_->runStep(QStringLiteral("installTap"), [&] { return r_->installTapOn(c_); })) return x;
        r_->tapOn_ = true;
        r_->observeEngine();
        return std::nullopt;
    }

    std::optional<QString> start() override {
        if (!eng_) return QStringLiteral("沒有 engine");
        r_->write(QStringLiteral("收音：engine.start 開始"));
        const double t = Clock::now();
        if (auto x = r_->runStep(QStringLiteral("engine.start"), [&] { return eng_->start(); })) return x;
        r_->write(QStringLiteral("收音：engine.start 用了 %1 毫秒").arg(msSince(t)));
        return std::nullopt;
    }

    void teardown() override { r_->teardown(); }

private:
    Recorder* r_;
    std::shared_ptr<CaptureCore> c_;
    AudioEngine* eng_ = nullptr;
};

// ---- recorder ----

std::shared_ptr<Recorder> Recorder::create(AudioEngineFactory factory, std::shared_ptr<AudioDevices> devices) {
    return std::shared_ptr<Recorder>(new Recorder(std::move(factory), std::move(devices)));
}

// An empty factory or null devices pointer is replaced by the system's own. The random suffix
// tells the queues of several recorders apart.
Recorder::Recorder(AudioEngineFactory factory, std::shared_ptr<AudioDevices> devices)
    : q_(std::make_shared<SerialQueue>(QStringLiteral("mic.rec.") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(6))),
      factory_(factory ? std::move(factory) : AudioEngineFactory(&makeSystemAudioEngine)),
      devices_(devices ? std::move(devices) : std::make_shared<PulseAudioDevices>()),
      log_(&MicLog::write) {}

Recorder::~Recorder() {
    // The last reference may go away on the recorder queue itself or on the engine's delivery
    // thread, neither of which may join itself: the engine and the queue are let go on a pool
    // worker (drained and joined at exit).
    auto engine = std::move(engine_);
    auto q = std::move(q_);
    // The observer goes before the engine is handed over, while its id and the engine are still at
    // hand.
    if (engine && obs_) engine->removeConfigurationObserver(*obs_);
    if (!engine && !q) return;
    // A unique_ptr captured directly would make the lambda move-only; the shared pair keeps it
    // copyable.
    auto held = std::make_shared<std::pair<std::unique_ptr<AudioEngine>, std::shared_ptr<SerialQueue>>>(std::move(engine), std::move(q));
    Task::run([held](std::stop_token) {
        held->first.reset();
        held->second.reset();
    });
}

QString Recorder::backupFolder() { return Paths::appFolder() + QStringLiteral("/rec-backup"); }

QString Recorder::backupPath(const QString& recId) { return backupFolder() + QLatin1Char('/') + recId + QStringLiteral(".caf"); }

void Recorder::write(const QString& line) const {
    if (log_) log_(line);
}

std::optional<QString> Recorder::runStep(const QString& name, const std::function<Status()>& action) {
    return StartSeq::runStep(name, action, log_);
}

// The localised description travels in the error, while the technical reason is kept for
// lastErrorDetail(). A null detail, as record() passes for AlreadyStopped, clears the earlier
// reason.
Error Recorder::makeError(int code, const QString& detail) {
    const QString description = code == NoInput ? L10n::text(QStringLiteral("找不到麥克風，請接上或選擇輸入裝置"))
                                                : L10n::text(QStringLiteral("麥克風開不起來"));
    std::lock_guard<std::mutex> g(sl_);
    lastDetail_ = detail.isNull() ? std::nullopt : std::optional<QString>(detail);
    return Error(kErrorDomain, code, description);
}

// record() copies the list once when it makes its core, so a sink added after that copy does not
// reach that core.
void Recorder::addSink(SampleSink sink) {
    std::lock_guard<std::mutex> g(sl_);
    sinks_.push_back(std::move(sink));
}

// record() publishes core_ and reads req_ under one lock as well: a request stored before that
// moment is picked up there, and one stored later finds the core here. attach() is called after
// sl_ is released, so the two locks are not nested.
void Recorder::setCaptionRequest(std::shared_ptr<SpeechAudioRequest> request) {
    std::shared_ptr<CaptureCore> core;
    {
        std::lock_guard<std::mutex> g(sl_);
        req_ = request;
        core = core_;
    }
    if (core) core->attach(std::move(request));
}

std::optional<QString> Recorder::url() const {
    std::lock_guard<std::mutex> g(sl_);
    return url_;
}
double Recorder::firstAudio() const {
    std::lock_guard<std::mutex> g(sl_);
    return firstAudio_;
}
int Recorder::cfgCount() const {
    std::lock_guard<std::mutex> g(sl_);
    return cfgCount_;
}
qint64 Recorder::cfgMs() const {
    std::lock_guard<std::mutex> g(sl_);
    return cfgMs_;
}
bool Recorder::isStopped() const {
    std::lock_guard<std::mutex> g(sl_);
    return stopped_;
}
std::shared_ptr<CaptureCore> Recorder::core() const {
    std::lock_guard<std::mutex> g(sl_);
    return core_;
}
std::optional<QString> Recorder::lastErrorDetail() const {
    std::lock_guard<std::mutex> g(sl_);
    return lastDetail_;
}

Status Recorder::takeFinished() const {
    const std::shared_ptr<CaptureCore> c = core();
    // No core and a core that has not finished yet both fall through to TakeNotFinished. The error
    // is built directly instead of by makeError(), so asking does not disturb lastErrorDetail().
    if (const std::optional<Status> done = c ? c->finished() : std::nullopt)
        return *done;
    return Error(kErrorDomain, TakeNotFinished, QStringLiteral("take not finished"));
}

float Recorder::level() const {
    auto c = core();
    return c ? c->levelDb() : LevelMeter::kFloorDb;
}

DeviceProbe Recorder::probeInput() {
    const std::shared_ptr<AudioDevices>& devices = devices_;
    DeviceProbe p;
    auto def = devices->defaultInput();
    // A failed query (2) is kept apart from a working query that finds no device (0), because the
    // start sequence may give up early on 0 but not on 2 when only the input side is empty.
    p.defaultState = !def ? 2 : def.value() ? 1 : 0;
    const InputDeviceCount c = devices->countInputDevices();
    p.count = c.count;
    p.countFailed = c.failed;
    return p;
}

Result<QString> Recorder::record() {
    // Off the queue, the call repeats itself there and waits. On the queue it goes straight on,
    // since waiting for its own queue would deadlock.
    if (!q_->isCurrent()) {
        std::optional<Result<QString>> out;
        q_->sync([&] { out.emplace(record()); });
        return std::move(*out);
    }
    if (isStopped()) return makeError(AlreadyStopped, QString());
    const double t0 = Clock::now();
    const QString tempFolder = Paths::privateTempFolder();
    (void)Paths::ensurePrivateDir(tempFolder);
    const QString takePath = tempFolder + QStringLiteral("/rec-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".m4a");
    std::optional<QString> backup;
    // An unusable id costs only the backup; the take itself is still recorded.
    if (recId_ && usableTakeId(*recId_)) {
        ActiveTakes::insert(*recId_);
        backup = backupPath(*recId_);
    }
    auto made = CaptureCore::create(takePath, backup, log_, CaptureCore::kBackupMaxSeconds);
    // This error is passed on as it is and leaves lastErrorDetail() unchanged.
    if (!made) return made.error();
    std::shared_ptr<CaptureCore> core = made.value();

    std::vector<SampleSink> sinks;
    {
        std::lock_guard<std::mutex> g(sl_);
        sinks = sinks_;
    }
    for (auto& s : sinks) core->addSink(std::move(s));

    // The recorder owns the core and the core owns this callback, so a strong reference would form
    // a cycle and neither would be freed. The hotkey time and the log are copied to work without
    // the recorder.
    std::weak_ptr<Recorder> weak = weak_from_this();
    const double hot = hotAt_;
    core->setOnFirst([weak, hot, log = log_] {
        const double t = Clock::now();
        if (auto r = weak.lock()) {
            r->noteFirstBuffer(hot);
            return;
        }
        // Recorder already gone: still say when the first audio came.
        if (log) log(QStringLiteral("收音：第一筆 buffer（熱鍵後 %1 毫秒）").arg(Clock::millisBetween(hot, t)));
    });

    std::shared_ptr<SpeechAudioRequest> req;
    {
        std::lock_guard<std::mutex> g(sl_);
        // From here on a stop() on another thread can find and close the core. One that ran
        // earlier saw no core, which is why stopped_ is checked again after the start.
        core_ = core;
        url_ = takePath;
        req = req_;
    }
    if (req) core->attach(req);

    const Status started = startEngine(core, QString());
    // A stop() that came before the core was published could not close it: finish the files
    // here so the take is complete either way.
    if (isStopped() && !core->isClosed()) core->close();
    if (!started) return started.error();
    write(QStringLiteral("收音：engine 啟動共 %1 毫秒（熱鍵後 %2 毫秒）").arg(msSince(t0)).arg(msSince(hotAt_)));
    return takePath;
}

// Used both for the first start and for a rebuild after a configuration change. Attempts share the
// given core, so a new engine continues the same take. The call blocks the queue through the
// back-off pauses, 0.4 s and 0.8 s when all three attempts fail, and a queued teardown waits
// behind it.
Status Recorder::startEngine(const std::shared_ptr<CaptureCore>& core, const QString& suffix) {
    teardown();
    StartSeq::Options o;
    o.maxAttempts = kMaxAttempts;
    o.probe = [this] { return probeInput(); };
    o.factory = [this, core]() -> std::unique_ptr<EngineStep> { return std::make_unique<Step>(this, core); };
    o.stopped = [this] { return isStopped(); };
    o.suffix = suffix;
    o.log = log_;
    o.sleep = sleep_;
    const StartSeq::Result res = StartSeq::run(o);
    if (!res.ok) return makeError(res.noInput ? NoInput : StartFailed, res.error);
    // Marks earlier first-buffer checks as outdated. If a rebuild follows the first start within
    // two seconds, the check carrying 1 finds gen_ at 2 and does nothing, leaving the matter to
    // the check carrying 2.
    ++gen_;
    std::weak_ptr<Recorder> weak = weak_from_this();
    const int g = gen_;
    q_->asyncAfter(kFirstBufferWatchSec, [weak, g] {
        if (auto r = weak.lock()) r->watchFirstBuffer(g);
    });
    return {};
}

Status Recorder::installTapOn(const std::shared_ptr<CaptureCore>& core) {
    if (!engine_) return AudioError::make(AudioError::NotPrepared, QStringLiteral("no engine"));
    // The tap holds the core itself, not the recorder, so a buffer still in delivery has a live
    // core to go to.
    return engine_->installTap(1024, [core](const AudioBuffer& b) { core->ingest(b); });
}

void Recorder::observeEngine() {
    if (!engine_) return;
    // Runs on the engine's posting thread: only hands the work to the recorder queue, and never
    // holds the recorder there.
    std::weak_ptr<Recorder> weak = weak_from_this();
    std::weak_ptr<SerialQueue> wq = q_;
    obs_ = engine_->observeConfigurationChange([weak, wq] {
        if (auto q = wq.lock())
            q->async([weak] {
                if (auto r = weak.lock()) r->handleConfigChange();
            });
    });
}

// Takes the engine down in order: observer first so it posts no further changes, then tap, then
// stop, then release. Failing steps are logged but do not end the sequence, and the fields are
// cleared regardless. With no engine it does nothing harmful, so startEngine() calls it
// unconditionally.
void Recorder::teardown() {
    if (obs_ && engine_) engine_->removeConfigurationObserver(*obs_);
    obs_.reset();
    if (engine_) {
        if (tapOn_) runStep(QStringLiteral("teardown removeTap"), [&] { engine_->removeTap(); return Status(); });
        if (engine_->isRunning()) runStep(QStringLiteral("teardown engine.stop"), [&] { engine_->stop(); return Status(); });
    }
    tapOn_ = false;
    engine_.reset();
}

// Closes the core right here instead of on the queue, which may be busy with a start attempt or
// its pause. The flag is set and the core read under one lock, so a core published later meets
// stopped_ already true and record() closes it.
void Recorder::stop() {
    std::shared_ptr<CaptureCore> core;
    {
        std::lock_guard<std::mutex> g(sl_);
        stopped_ = true;
        core = core_;
        sinks_.clear();  // a stopped recorder never starts again
    }
    if (core) core->close();
    // The strong reference keeps the recorder alive until its teardown has run; it requires the
    // recorder to be owned by a shared_ptr, as create() ensures.
    auto self = shared_from_this();
    q_->async([self] { self->teardown(); });
}

// Only logs the silence; it neither restarts the engine nor fails the take.
void Recorder::watchFirstBuffer(int generation) {
    std::shared_ptr<CaptureCore> core;
    {
        std::lock_guard<std::mutex> g(sl_);
        if (stopped_) return;
        core = core_;
    }
    if (gen_ != generation || !core) return;
    if (core->frames() == 0) write(QStringLiteral("收音：2 秒內沒有收到任何音訊 buffer"));
}

void Recorder::noteFirstBuffer(double hotkeyTime) {
    const double t = Clock::now();
    {
        std::lock_guard<std::mutex> g(sl_);
        firstAudio_ = t;
    }
    write(QStringLiteral("收音：第一筆 buffer（熱鍵後 %1 毫秒）").arg(Clock::millisBetween(hotkeyTime, t)));
}

// Tries the cheap way first: take the tap off, read the new format, prepare the core, put the tap
// back and start the engine if needed. When a step of that fails, the engine is rebuilt through
// startEngine().
void Recorder::handleConfigChange() {
    std::shared_ptr<CaptureCore> core;
    {
        std::lock_guard<std::mutex> g(sl_);
        if (stopped_) return;
        core = core_;
    }
    if (!engine_ || !core) return;
    const double t0 = Clock::now();
    int n;
    {
        std::lock_guard<std::mutex> g(sl_);
        n = ++cfgCount_;
    }
    // Changes 1 to 8 are handled; from the ninth on they are counted and logged, but engine and
    // tap stay as they are.
    if (n > kMaxConfigChanges) {
        write(QStringLiteral("收音：設定變更第 %1 次，太多次不再處理").arg(n));
        return;
    }
    // The old tap delivers the former format, so it comes off before the core is prepared for the
    // new one.
    if (tapOn_) {
        runStep(QStringLiteral("removeTap"), [&] { engine_->removeTap(); return Status(); });
        tapOn_ = false;
    }
    std::optional<AudioFormat> fmt;
    runStep(QStringLiteral("設定變更後取格式"), [&]() -> Status {
        auto f = engine_->inputOutputFormat();
        if (!f) return f.error();
        fmt = f.value();
        return {};
    });
    // prepare() is reached only with a positive rate and nonzero channels. If it refuses, the
    // format counts as invalid too, even when its numbers look normal.
    const bool valid = fmt && fmt->sampleRate > 0 && fmt->channels != 0 && core->prepare(*fmt);
    QString text;
    QString way;
    bool rebuild = true;
    if (valid) {
        text = formatText(fmt->sampleRate, fmt->channels);
        lastFmt_ = *fmt;
        // runStep() gives a text on failure and none on success, so the negation means the step
        // worked.
        if (!runStep(QStringLiteral("設定變更後 installTap"), [&] { return installTapOn(core); })) {
            tapOn_ = true;
            // An engine that is still running is not started again. If the start fails, tapOn_ is
            // already true, so the teardown at the head of startEngine() removes the new tap.
            if (engine_->isRunning() || !runStep(QStringLiteral("設定變更後 engine.start"), [&] { return engine_->start(); })) {
                way = QStringLiteral("沿用同一個 engine");
                rebuild = false;
            }
        }
    } else {
        text = formatText(fmt ? fmt->sampleRate : 0, fmt ? fmt->channels : 0) + QStringLiteral("（無效）");
        write(QStringLiteral("收音：設定變更第 %1 次，新格式無效（%2）").arg(n).arg(text));
    }
    if (rebuild) {
        way = QStringLiteral("重建 engine");
        if (auto s = startEngine(core, QStringLiteral("（設定變更後）")); !s)
            write(QStringLiteral("收音：設定變更後重建失敗 ") + s.error().message);
    }
    const qint64 ms = msSince(t0);
    {
        std::lock_guard<std::mutex> g(sl_);
        cfgMs_ += ms;
    }
    write(QStringLiteral("收音：收到 AVAudioEngineConfigurationChange 第 %1 次 → %2，%3，處理 %4 毫秒").arg(QString::number(n), text, way, QString::number(ms)));
}
