#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "audio/MicLogDevice.h"
#include "audio/CafRecovery.h"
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
#include "platform/foundation/Text.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

Dictation* sharedInstance = nullptr;

qint64 roundMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }

QString num0(double v) { return QString::asprintf("%.0f", v); }
QString num1(double v) { return QString::asprintf("%.1f", v); }

// The text form of the service's "seg_asr" value for the log line.
QString segAsrText(const QVariantMap& raw) {
    const auto it = raw.constFind(QStringLiteral("seg_asr"));
    if (raw.isEmpty() || it == raw.constEnd())
        return QStringLiteral("未回");
    const QVariant& v = *it;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (v.metaType().id() == QMetaType::Double)
        return QString::number(v.toDouble());
    return Text::replaceControlCharacters(v.toString());
}

}  // namespace

// The category part of a device summary ("類別=builtin" → "builtin").
static std::optional<QString> micCategory(const QString& summary) {
    static const QRegularExpression re(QStringLiteral("類別=(builtin|bluetooth|other)"));
    const QRegularExpressionMatch m = re.match(summary);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0).mid(3);
}

Dictation::Dictation(Env env, QObject* parent)
    : QObject(parent), env_(std::move(env)), final_(env_.requests), self_(this),
      captionQueue_(std::make_shared<SerialQueue>(QStringLiteral("mic.caption"))) {
    Q_ASSERT(env_.defaults && env_.usage && env_.queue);
    if (env_.backupFolder.isEmpty())
        env_.backupFolder = Recorder::backupFolder();
    if (!env_.now)
        env_.now = &Clock::now;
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
        env_.cleanQueue = [q, f, r] {
            if (r)
                r->cleanQueue();
            else
                (void)q->prune(QDateTime::currentDateTimeUtc(), f ? f->snapshot() : QSet<QString>());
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
            std::erase_if(resends_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
            if (CloudClient* cloud = env_.cloud)
                resends_.push_back(Task::run([cloud, usage = env_.usage](std::stop_token st) {
                    (void)Cloud::refreshUsage(*cloud, *usage, st);
                }));
        };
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
    if (!env_.requests.cloud)
        env_.requests.cloud = env_.cloud;
    if (!env_.requests.usage)
        env_.requests.usage = env_.usage;
    if (!env_.requests.log)
        env_.requests.log = env_.log;
    if (!env_.requests.now)
        env_.requests.now = env_.now;
    final_ = FinalTranscription(env_.requests);
    if (!env_.speech) {
        static LinuxSpeechRecognizer none;
        env_.speech = &none;
    }
    live_ = std::make_shared<LiveCaption>(*env_.speech, env_.speechLocale, env_.log);
    lastText_ = env_.defaults->getString(QStringLiteral("last.text")).value_or(QString());
    eng_ = PauseEngine(env_.now());
    warmAt_ = recOpenAt_ = startAt_ = heldDeadline_ = env_.now();
    hotAt_ = env_.now();
    recId_ = randomHexId();
}

Dictation::~Dictation() {
    if (sharedInstance == this)
        sharedInstance = nullptr;
    genBox_->advance();
    if (speculativeJob_)
        speculativeJob_->cancel();
    if (segSess_)
        segSess_->close();
    if (rec_ && !rec_->isStopped())
        rec_->stop();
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
    captionQueue_->sync([live = live_] { live->stop(); });
}

Dictation* Dictation::shared() { return sharedInstance; }
void Dictation::setShared(Dictation* d) { sharedInstance = d; }

// ---------------------------------------------------------------- published fields

void Dictation::setPhase(DictationPhase p) {
    const bool changed = !(p == phase_);
    phase_ = std::move(p);
    if (changed)
        emit phaseChanged();
}

void Dictation::setWarming(bool w) {
    if (w == warming_)
        return;
    warming_ = w;
    emit warmingChanged();
}

void Dictation::setLevel(float l) {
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

void Dictation::bumpHistoryRev() {
    ++historyRev_;
    emit historyRevChanged();
}

void Dictation::write(const QString& line) const { env_.log(line); }

bool Dictation::soundOn() const { return ErrorNotes::defaultsBool(QStringLiteral("sound"), *env_.defaults); }

int Dictation::endMode() const {
    return EndMode::fromString(env_.defaults->getString(QStringLiteral("endMode")).value_or(QString()));
}

double Dictation::pauseLength() const {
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
    captionQueue_->sync([] {});
}

void Dictation::waitForFinishes() {
    for (auto& t : finishes_)
        t->wait();
}

// ---------------------------------------------------------------- entry points

void Dictation::toggle(const QString& reason, std::optional<double> time) {
    if (env_.defaults->getBool(QStringLiteral("paused")).value_or(false))
        return;
    switch (phase_.c) {
    case DictationPhase::recording:
        if (warming_) {
            write(QStringLiteral("麥克風還在準備中又按了一次：取消"));
            setWarming(false);
            finish(false, L10n::text(QStringLiteral("已取消錄音")),
                   QStringLiteral("準備中取消（") + reason + QStringLiteral("）"));
        } else {
            finish(true, QString(), reason);
        }
        return;
    case DictationPhase::thinking:
        return;
    default:
        start(time ? *time : env_.now());
    }
}

void Dictation::controlPressed() {
    if (env_.defaults->getBool(QStringLiteral("paused")).value_or(false))
        return;
    if (phase_.is(DictationPhase::recording) && endMode() != EndMode::pause)
        toggle(QStringLiteral("按 Control"));
}

void Dictation::escPressed() {
    if (phase_.is(DictationPhase::recording))
        finish(false, L10n::text(QStringLiteral("已取消錄音")), QStringLiteral("Esc 取消"));
}

void Dictation::start(double t) {
    if (env_.gates && env_.gates->minimumBuildForced()) {
        showError(L10n::text(QStringLiteral("說話已停用，請先更新")));
        return;
    }
    if (!env_.defaults->getBool(QStringLiteral("consent")).value_or(false)) {
        showError(L10n::text(QStringLiteral("還沒同意語音送雲端辨識，請先打開說箋完成設定")));
        return;
    }
    if (env_.gates && !env_.gates->microphoneAuthorized()) {
        showError(L10n::text(QStringLiteral("沒有麥克風權限：打開說箋 → 首頁 → 麥克風")));
        return;
    }

    delete hideWork_;
    hideWork_ = nullptr;
    delete heldTimer_;
    heldTimer_ = nullptr;
    if (env_.inserter)
        env_.inserter->dropPrefetch();  // an earlier text's, should it still be there
    hotAt_ = t;
    recordedApp_ = env_.workspace ? ErrorNotes::frontmostOtherApp(*env_.workspace) : std::nullopt;
    recOut_ = env_.effectiveLanguage();
    recId_ = randomHexId();
    env_.setStopUptime(std::nullopt);
    const std::optional<QString> chip =
        recOut_ ? std::optional<QString>(QStringLiteral("→ ") + Tr::iconLabel(*recOut_, L10n::currentLanguage()))
                : std::nullopt;
    if (chip != chipLabel_) {
        chipLabel_ = chip;
        emit chipLabelChanged();
    }
    setTrHint(false);
    const int gen = genBox_->advance();

    // Only one recorder may hold the microphone: one still running (an error shown over a
    // recording, say) is stopped and its take dropped; its backup stays for the recovery.
    retireLiveRecorder();
    rec_ = env_.makeRecorder();
    rec_->setRecId(recId_);

    const double now = env_.now();
    micReady_ = false;
    setWarming(true);
    warmAt_ = now;
    warmRetried_ = false;
    recOpenAt_ = now;
    eng_ = PauseEngine(now);
    startAt_ = now;
    setElapsed(0);
    setCaption(QString());
    if (speculativeJob_)
        speculativeJob_->cancel();
    speculativeJob_.reset();
    speculativeDiscards_ = 0;
    allDb_.clear();
    recentDb_.clear();
    maxDb_ = -160;
    routeInfo_.clear();
    setPhase(DictationPhase::of(DictationPhase::recording));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(recOut_.has_value());
    write(QStringLiteral("浮條顯示（熱鍵後 ") + QString::number(roundMs(env_.now() - hotAt_)) + QStringLiteral(" 毫秒）"));
    ticking_ = true;
    if (env_.tickInterval > 0) {
        tick_ = new QTimer(this);
        tick_->setInterval(int(env_.tickInterval * 1000));
        connect(tick_, &QTimer::timeout, this, [this] { tick(); });
        tick_->start();
    }
    live_->beginSentence();
    const bool captions = ErrorNotes::defaultsBool(QStringLiteral("subtitles"), *env_.defaults);
    rec_->setHotAt(hotAt_);
    pcmSinks_.clear();
    setupSegments(rec_);
    if (captions) {
        auto r = rec_;
        const double hot = hotAt_;
        captionQueue_->async([live = live_, hot] { live->hotAt = hot; });
        startCaptions(gen, r, hot);
    }
    openMic(gen, rec_);
}

void Dictation::retireLiveRecorder() {
    if (!rec_ || rec_->isStopped())
        return;
    write(QStringLiteral("麥克風：上一段錄音的收音還開著，先關掉再開新的"));
    auto old = rec_;
    old->stop();
    discardTake(old, old->recId());
}

void Dictation::showError(const QString& text) {
    cancelSegments();
    stopTick();
    setPhase(DictationPhase::withText(DictationPhase::error, text));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(3);
}

void Dictation::phaseDidChange() {
    const bool recording = phase_.is(DictationPhase::recording) && endMode() != EndMode::pause;
    if (recording && !hotkeyRecording_)
        hotkeyRecStart_ = env_.now();
    hotkeyRecording_ = recording;
    if (env_.hotkeyRecording)
        env_.hotkeyRecording(recording, recording ? hotkeyRecStart_ : 0);
    const bool busy = phase_.is(DictationPhase::recording) || phase_.is(DictationPhase::thinking) ||
                      phase_.is(DictationPhase::resending);
    if (env_.setDictationBusy)
        env_.setDictationBusy(busy);
}

void Dictation::flashTrHint() {
    if (!phase_.is(DictationPhase::recording) && !phase_.is(DictationPhase::thinking) &&
        !phase_.is(DictationPhase::resending))
        return;
    flashHint();
}

void Dictation::flashChipHint() {
    if (!phase_.is(DictationPhase::recording) || !chipLabel_)
        return;
    flashHint();
}

void Dictation::flashHint() {
    setTrHint(true);
    QTimer::singleShot(1500, this, [this] { setTrHint(false); });
}

void Dictation::showChip(const QString& label) {
    if (!phase_.is(DictationPhase::idle) && !phase_.is(DictationPhase::done) && !phase_.is(DictationPhase::notice))
        return;
    if (doneLabel_ != label) {
        doneLabel_ = label;
        emit doneLabelChanged();
    }
    setPhase(DictationPhase::of(DictationPhase::done));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(2);
}

void Dictation::refreshQueueCount() {
    setQueueCount(int(env_.queue->files().size()));
    if (queueCount_ >= 1 && phase_.is(DictationPhase::idle)) {
        setPhase(DictationPhase::resendCard(L10n::text(QStringLiteral("有 %@ 段未送出"), queueCount_), QString()));
        phaseDidChange();
        if (env_.overlay)
            env_.overlay->show(true);
        holdCard(12);
    }
}

void Dictation::pasteLast() {
    if (lastText_.isEmpty() || !env_.inserter)
        return;
    env_.inserter->deliver(lastText_, std::nullopt, [](const DictationInserter::Result&) {});
}

void Dictation::scheduleHide(double seconds) {
    delete hideWork_;
    hideWork_ = new QTimer(this);
    hideWork_->setSingleShot(true);
    connect(hideWork_, &QTimer::timeout, this, [this] {
        hideWork_->deleteLater();
        hideWork_ = nullptr;
        hideIfIdle();
    });
    hideWork_->start(int(seconds * 1000));
}

void Dictation::hideIfIdle() {
    switch (phase_.c) {
    case DictationPhase::recording:
    case DictationPhase::thinking:
    case DictationPhase::held:
    case DictationPhase::resend:
    case DictationPhase::resending:
        return;
    default:
        break;
    }
    setPhase(DictationPhase::of(DictationPhase::idle));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->hide();
}

void Dictation::holdCard(double seconds) {
    cardSeconds_ = seconds;
    heldDeadline_ = env_.now() + seconds;
    delete heldTimer_;
    heldTimer_ = new QTimer(this);
    connect(heldTimer_, &QTimer::timeout, this, &Dictation::heldTick);
    heldTimer_->start(200);
}

void Dictation::stopTick() {
    ticking_ = false;
    delete tick_;
    tick_ = nullptr;
}

void Dictation::startBeep() {
    if (!env_.sound)
        return;
    env_.sound->play(env_.sound->has(QStringLiteral("start_beep")) ? QStringLiteral("start_beep")
                                                                     : QStringLiteral("Tink"));
}

// ---------------------------------------------------------------- the recording tick

void Dictation::tick() {
    if (!phase_.is(DictationPhase::recording))
        return;
    const double now = env_.now();
    const double sinceWarm = now - warmAt_;
    std::optional<QString> reopen, giveUp;
    if (micReady_) {
        if (warming_ && sinceWarm >= kWarmWatch) {
            if (warmRetried_)
                giveUp = QStringLiteral("重開後 3 秒還是沒聲音");
            else
                reopen = QStringLiteral("3 秒沒聲音");
        }
    } else if (now - hotAt_ >= kStartGiveUp) {
        giveUp = QStringLiteral("start 8 秒沒回來");
    } else if (sinceWarm >= kWarmWatch && !warmRetried_) {
        reopen = QStringLiteral("start 3 秒沒回來（engine 可能卡在裝置切換）");
    }
    if (reopen) {
        write(QStringLiteral("麥克風") + *reopen + QStringLiteral("，關掉重開一次（熱鍵後 ") +
              QString::number(roundMs(now - hotAt_)) + QStringLiteral(" 毫秒）"));
        reopenMic();
        return;
    }
    if (giveUp) {
        write(QStringLiteral("麥克風放棄：") + *giveUp + QStringLiteral("（熱鍵後 ") + QString::number(roundMs(now - hotAt_)) +
              QStringLiteral(" 毫秒，micReady=") + (micReady_ ? QStringLiteral("true") : QStringLiteral("false")) +
              QStringLiteral("）"));
        setWarming(false);
        finish(false, L10n::text(QStringLiteral("麥克風沒有回應，請再按一次")), QStringLiteral("麥克風沒回應"));
        return;
    }
    if (!micReady_)
        return;

    const float db = env_.level(*rec_);
    if (warming_) {
        if (db > -100) {
            setWarming(false);
            write(QStringLiteral("第一筆有聲音（按下後 ") + num0((now - recOpenAt_) * 1000.0) + QStringLiteral(" 毫秒，熱鍵後 ") +
                  QString::number(roundMs(now - hotAt_)) + QStringLiteral(" 毫秒") +
                  (warmRetried_ ? QStringLiteral("，重開過一次") : QString()) + QStringLiteral("）"));
            if (soundOn())
                startBeep();
            eng_ = PauseEngine(now);
            startAt_ = now;
            setElapsed(0);
            allDb_.clear();
            recentDb_.clear();
            maxDb_ = -160;
        }
        return;
    }

    setLevel(std::clamp((db + 50.0f) / 40.0f, 0.0f, 1.0f));
    setElapsed(now - startAt_);
    eng_.step(db, now, elapsed_);
    allDb_.push_back(db);
    maxDb_ = std::max(maxDb_, db);
    recentDb_.push_back(db);
    if (recentDb_.size() > 60)
        recentDb_.erase(recentDb_.begin());

    if (!eng_.speechSeen && elapsed_ > kNoSpeech) {
        finish(false, L10n::text(QStringLiteral("沒有聽到聲音，已停止")), QStringLiteral("6 秒無聲"));
        return;
    }
    const bool pauseRule = endMode() != EndMode::ctrl;
    if (pauseRule) {
        speculativeStep();
        if (!phase_.is(DictationPhase::recording))
            return;
        const double p = pauseLength();
        if (eng_.speechSeen && now - eng_.lastVoice >= p && (!eng_.captionAt || now - *eng_.captionAt >= 2)) {
            finish(true, QString(), QStringLiteral("停頓"));
            return;
        }
    }
    if (elapsed_ >= kCap)
        finish(true, QString(), QStringLiteral("120 秒"));
}

// ---------------------------------------------------------------- segments

void Dictation::setupSegments(const std::shared_ptr<Recorder>& r) {
    cancelSegments();
    const QVariantMap raw = env_.usage->raw();
    if (ErrorNotes::segAsrEnabled(raw)) {
        const QString script = Tr::script(*env_.defaults, recOut_);
        auto uploader = std::make_shared<SegmentUploader>(env_.segmentTransport(script), &SegmentSession::encode, 1,
                                                          0.3, env_.log);
        auto session = std::make_shared<SegmentSession>(true, script, uploader);
        segSess_ = session;
        r->addSink([session](const float* samples, qint64 count) { session->feed(samples, qsizetype(count)); });
        write(QStringLiteral("分段：啟用（切段條件：停頓≥0.38 秒且該段≥3 秒，10 秒強制切；切點判斷＝能量，AdaptiveGate）"));
    } else {
        write(QStringLiteral("分段：未啟用（seg_asr=") + segAsrText(raw) + QStringLiteral("），走整段"));
    }
}

void Dictation::cancelSegments() {
    if (speculativeJob_)
        speculativeJob_->cancel();
    speculativeJob_.reset();
    if (segSess_) {
        segSess_->close();
        segSess_->uploader()->markFailed(QStringLiteral("cancel"));
    }
    segSess_.reset();
}

void Dictation::speculativeStep() {
    if (!segSess_ || !segSess_->enabled())
        return;
    if (!eng_.speechSeen)
        return;
    const double lastVoice = eng_.lastVoice;
    if (speculativeJob_ && speculativeJob_->voiceAt == lastVoice)
        return;
    const double now = env_.now();
    const double silence = now - lastVoice;
    const double p = env_.defaults->getDouble(QStringLiteral("pauseSec")).value_or(0);
    const double s = p <= 0 ? 1.0 : p < 1.25 ? 0.5 : p < 2.5 ? 1.0 : 2.0;
    if (silence < s)
        return;
    if (speculativeJob_) {
        ++speculativeDiscards_;
        speculativeJob_->cancel();
        write(QStringLiteral("先算：作廢（先算之後又開口，第 ") + QString::number(speculativeDiscards_) + QStringLiteral(" 次）"));
    }
    auto job = std::make_shared<PauseGuessJob>();
    job->voiceAt = lastVoice;
    speculativeJob_ = job;

    auto session = segSess_;
    auto uploader = session->uploader();
    Cloud::TranscribeRequest base;
    base.script = Tr::script(*env_.defaults, recOut_);
    base.outLang = recOut_;
    base.multiline = recMultiline_;
    base.style = Cloud::TranscribeRequest::currentStyle(*env_.defaults);
    base.terms = Cloud::TranscribeRequest::currentTerms(*env_.defaults, base.script);
    const QString caption = live_->fullText();
    const bool flag = localTextUploadAllowed(env_.usage->raw());
    const double t0 = env_.now();
    const int cuts = session->cutCount();
    write(QString::asprintf("先算：停頓 %.1f 秒開始（已切 %d 段）", silence, cuts));

    auto promise = std::make_shared<std::promise<PauseGuessJob::Value>>();
    job->value = promise->get_future().share();
    const FinalTranscription fin = final_;
    auto send = env_.transcribeSpeculative;
    auto clock = env_.now;
    auto log = env_.log;
    job->task = Task::run([=](std::stop_token st) {
        auto value = [&]() -> PauseGuessJob::Value {
            if (uploader->failed()) {
                log(QStringLiteral("先算：分段已失敗，不先算"));
                return std::nullopt;
            }
            std::vector<SegResult> done = uploader->done();
            const int n = session->cutCount();
            if (int(done.size()) < n) {
                const double deadline = clock() + 1.2;
                while (int(uploader->done().size()) < n && !uploader->failed() && clock() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done = uploader->done();
            }
            if (uploader->failed()) {
                log(QStringLiteral("先算：取不到尾巴"));
                return std::nullopt;
            }
            const std::optional<SegmentSession::Tail> tail = session->speculativeTailFile(int(done.size()));
            if (!tail) {
                log(QStringLiteral("先算：取不到尾巴"));
                return std::nullopt;
            }
            Cloud::TranscribeRequest q = base;
            q.local = fin.captionForUpload(FinalTranscription::speculative, flag, caption);
            if (!done.empty())
                q.segs = done;
            q.tailSilent = tail->silent;
            q.file = tail->file;
            const auto r = send(q, st);
            job->setResp(r ? r->reply : std::nullopt);
            log(QStringLiteral("先算：") + (r ? QStringLiteral("完成") : QStringLiteral("失敗")) + QStringLiteral("（從開始算 ") +
                QString::number(qint64((clock() - t0) * 1000.0)) + QStringLiteral(" 毫秒，前面 ") +
                QString::number(done.size()) + QStringLiteral(" 段）"));
            removeFileQuietly(tail->file);
            if (!r || !r->receipt)
                return std::nullopt;
            return std::make_pair(r->text, *r->receipt);
        }();
        promise->set_value(std::move(value));
    });
    std::erase_if(speculativeTasks_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    speculativeTasks_.push_back(job->task);
}

// ---------------------------------------------------------------- microphone

void Dictation::openMic(int gen, std::shared_ptr<Recorder> r) {
    auto box = genBox_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto nameFn = env_.inputDeviceName;
    auto summaryFn = env_.inputDeviceSummary;
    r->queue()->async([box, gen, r, self, now, nameFn, summaryFn] {
        if (!box->is(gen))
            return;
        const double t0 = now();
        const Result<QString> res = r->record();
        std::optional<Error> err;
        if (!res.ok())
            err = res.error();
        const QString name = nameFn();
        const QString summary = summaryFn();
        const qint64 ms = qint64((now() - t0) * 1000.0);
        onMain([self, gen, r, err, name, summary, ms] {
            if (self)
                self->micOpened(gen, r, err, name, summary, ms, false);
        });
    });
}

void Dictation::micOpened(int gen, std::shared_ptr<Recorder> r, std::optional<Error> error, const QString& name,
                          const QString& summary, qint64 ms, bool reopen) {
    if (!genBox_->is(gen) || !phase_.is(DictationPhase::recording) || rec_ != r) {
        std::optional<QString> keep = rec_ ? rec_->recId() : std::nullopt;
        discardTake(r, keep);
        return;
    }
    if (error) {
        const bool ours = error->domain == Recorder::kErrorDomain;
        const QString detail = r->lastErrorDetail().value_or(error->message);
        write(QStringLiteral("麥克風開不起來：") + Text::replaceControlCharacters(detail));
        if (reopen)
            write(QStringLiteral("重開失敗：") + Text::replaceControlCharacters(error->message));
        setWarming(false);
        CafRecovery::discard(r->recId(), env_.backupFolder);
        const QString message = ours ? error->message : L10n::text(QStringLiteral("麥克風開不起來：%@"), error->message);
        showError(message);
        stopCaptions();
        return;
    }
    const double now = env_.now();
    micReady_ = true;
    recOpenAt_ = now;
    warmAt_ = now;
    if (!reopen)
        routeInfo_ = summary;
    QString line = QStringLiteral("麥克風開好（");
    if (const auto cat = micCategory(summary))
        line += QStringLiteral("類別=") + *cat + QStringLiteral("，");
    line += QStringLiteral("輸入：") + Text::replaceControlCharacters(name) + QStringLiteral("，record() 用了 ") +
            QString::number(ms) + QStringLiteral(" 毫秒，熱鍵後 ") + QString::number(roundMs(now - hotAt_)) +
            QStringLiteral(" 毫秒") + (reopen ? QStringLiteral("，重開") : QString()) + QStringLiteral("）");
    write(line);
}

void Dictation::reopenMic() {
    const double now = env_.now();
    warmRetried_ = true;
    warmAt_ = now;
    micReady_ = false;
    auto old = rec_;
    rec_ = env_.makeRecorder();
    rec_->setRecId(recId_);
    rec_->setHotAt(hotAt_);
    const int gen = genBox_->value();
    for (const auto& s : pcmSinks_)
        rec_->addSink(s);
    setupSegments(rec_);
    auto fresh = rec_;
    captionQueue_->async([live = live_, fresh] { live->attach(*fresh); });
    if (old)
        old->stop();
    reopenOnQueue(old, gen, fresh);
}

void Dictation::reopenOnQueue(std::shared_ptr<Recorder> old, int gen, std::shared_ptr<Recorder> fresh) {
    auto box = genBox_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto nameFn = env_.inputDeviceName;
    const QString backups = env_.backupFolder;
    fresh->queue()->async([old, box, gen, fresh, self, now, nameFn, backups] {
        if (old) {
            if (const auto url = old->url())
                removeFileQuietly(*url);
            CafRecovery::discard(old->recId(), backups);
        }
        if (!box->is(gen))
            return;
        const double t0 = now();
        const Result<QString> res = fresh->record();
        std::optional<Error> err;
        if (!res.ok())
            err = res.error();
        const qint64 ms = qint64((now() - t0) * 1000.0);
        const QString name = nameFn();
        onMain([self, gen, fresh, err, name, ms] {
            if (self)
                self->micOpened(gen, fresh, err, name, QString(), ms, true);
        });
    });
}

void Dictation::discardTake(std::shared_ptr<Recorder> r, std::optional<QString> keep) {
    const QString backups = env_.backupFolder;
    r->queue()->async([r, keep, backups] {
        r->stop();
        if (const auto url = r->url())
            removeFileQuietly(*url);
        if (r->recId() != keep)
            CafRecovery::discard(r->recId(), backups);
    });
}

// ---------------------------------------------------------------- captions

void Dictation::startCaptions(int gen, std::shared_ptr<Recorder> r, double hotAt) {
    auto box = genBox_;
    auto live = live_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto log = env_.log;
    captionQueue_->async([=] {
        if (!box->is(gen))
            return;
        log(QStringLiteral("字幕：開始準備辨識請求（熱鍵後 ") + QString::number(qint64((now() - hotAt) * 1000.0)) +
            QStringLiteral(" 毫秒）"));
        auto first = std::make_shared<bool>(true);
        auto callback = [self, first, gen, hotAt, box, now, log](const QString& text) {
            if (*first && !text.isEmpty()) {
                *first = false;
                const qint64 ms = qint64((now() - hotAt) * 1000.0);
                onMain([self, box, gen, ms] {
                    if (!self || !box->is(gen))
                        return;
                    const int remaining = int(std::clamp(std::ceil(kCap - self->elapsed_), 0.0, kCap));
                    self->write(QStringLiteral("字幕：第一個字幕結果（熱鍵後 ") + QString::number(ms) +
                                QStringLiteral(" 毫秒，畫面倒數剩 ") +
                                QString::asprintf("%d:%02d", remaining / 60, remaining % 60) + QStringLiteral("）"));
                });
            }
            onMain([self, gen, text] {
                if (self)
                    self->applyCaption(gen, text);
            });
        };
        // Recognition: an earlier dictation's task goes first.
        live->stop();
        if (!box->is(gen))
            return;
        const int status = live->speech().authorizationStatus();
        const std::shared_ptr<LocaleRecognizer> rec = live->recognizer();
        const bool available = rec && rec->isAvailable();
        log(QStringLiteral("字幕：語音辨識授權=") + QString::number(status) + QStringLiteral("（3=已授權） 可用=") +
            (available ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" 地區=") + live->locale() +
            QStringLiteral(" 本機辨識=") +
            (rec && rec->supportsOnDeviceRecognition() ? QStringLiteral("true") : QStringLiteral("false")));
        if (status == SpeechRecognizer::authorized && available)
            live->startTask(*rec, *r, callback);
    });
}

void Dictation::applyCaption(int gen, const QString& text) {
    if (!genBox_->is(gen))
        return;
    if (!text.isEmpty() && text != caption_)
        eng_.captionAt = env_.now();
    setCaption(text);
}

void Dictation::stopCaptions() {
    captionQueue_->async([live = live_] { live->warmUp(); });
}

// ---------------------------------------------------------------- the end of a recording

void Dictation::finish(bool send, const QString& message, const QString& reason) {
    lastReply_->clear();
    setTrHint(false);
    const std::optional<QString> recOut = recOut_;
    const QString multiline = recMultiline_;
    const QString recId = recId_;
    const double stop = env_.now();
    env_.setStopUptime(Clock::uptime());
    env_.flushPending();
    const double silence = stop - eng_.lastVoice;
    logSessionEnd(reason, send);
    std::shared_ptr<SegmentSession> session = std::move(segSess_);
    segSess_.reset();

    std::shared_ptr<PauseGuessJob> kept;
    if (speculativeJob_) {
        if (speculativeJob_->voiceAt == eng_.lastVoice) {
            kept = speculativeJob_;
        } else {
            speculativeJob_->cancel();
            ++speculativeDiscards_;
            write(QStringLiteral("先算：作廢（之後又開口）"));
        }
    }
    speculativeJob_.reset();

    finT_ = std::make_shared<FinTimes>();
    finT_->hotAt = hotAt_;
    finT_->stopAt = stop;
    finT_->lastVoiceAt = stop - std::max(0.0, silence);

    setWarming(false);
    micReady_ = false;
    genBox_->advance();
    stopTick();
    if (rec_)
        rec_->stop();
    stopCaptions();

    if (session) {
        session->close();
        session->flush();
        const int cuts = session->cutCount();
        QStringList lengths;
        for (double l : session->segmentLengths())
            lengths << num1(l);
        write(QStringLiteral("分段：結束 切點=") + QString::number(cuts) + QStringLiteral(" 個 每段秒數=") +
              lengths.join(QStringLiteral("、")) + QStringLiteral(" 先算作廢=") + QString::number(speculativeDiscards_) +
              QStringLiteral(" 次"));
    }
    auto cancelUploader = [&session] {
        if (session)
            session->uploader()->markFailed(QStringLiteral("cancel"));
    };

    const std::optional<QString> take = rec_ ? rec_->url() : std::nullopt;
    if (!take) {
        CafRecovery::discard(recId, env_.backupFolder);
        cancelUploader();
        if (kept)
            kept->cancel();
        if (!send && !message.isEmpty()) {
            showError(message);
        } else {
            setPhase(DictationPhase::of(DictationPhase::idle));
            phaseDidChange();
            if (env_.overlay)
                env_.overlay->hide();
        }
        return;
    }

    if (!(send && (eng_.speechSeen || elapsed_ > 1.2))) {
        cancelUploader();
        if (kept)
            kept->cancel();
        removeFileQuietly(*take);
        CafRecovery::discard(recId, env_.backupFolder);
        if (soundOn() && env_.sound)
            env_.sound->play(QStringLiteral("Bottle"));
        showError(message.isEmpty() ? L10n::text(QStringLiteral("太短了，沒有送出")) : message);
        return;
    }

    // While the service works on the text, delivery reads ahead what its paste needs.
    if (env_.inserter)
        env_.inserter->prefetch();
    setPhase(DictationPhase::of(DictationPhase::thinking));
    phaseDidChange();
    const QString script = Tr::script(*env_.defaults, recOut);
    // The name is claimed before the take appears in the queue folder, so a background resend
    // listing the folder meanwhile skips it instead of sending it a second time.
    const QString name = QFileInfo(*take).fileName();
    if (env_.inFlight)
        env_.inFlight->claim(name);
    const QString queued = env_.queue->adopt(*take);
    Status sidecar = QueueStore::writeSidecar(queued, QStringLiteral("rid"), recId);
    if (sidecar && recOut)
        sidecar = QueueStore::writeSidecar(queued, QStringLiteral("tr"), *recOut);
    env_.cleanQueue();
    // The crash backup is the only other copy: it goes only once the queue holds the take with its
    // sidecars (without them a later resend would lose the record id or the output language).
    if (!env_.queue->holds(queued))
        write(QStringLiteral("佇列：錄音沒能移進佇列，保留備份"));
    else if (!sidecar)
        write(QStringLiteral("佇列：附檔寫入失敗（") + QString::number(sidecar.error().code) + QStringLiteral("），保留備份"));
    else
        CafRecovery::discard(recId, env_.backupFolder);
    FinalTranscription::Inputs in;
    in.file = queued;
    in.script = script;
    in.outLang = recOut;
    in.session = session;
    in.speculativeJob = kept;
    in.times = finT_;
    in.recId = recId;
    in.multiline = multiline;
    in.style = Cloud::TranscribeRequest::currentStyle(*env_.defaults);
    in.terms = Cloud::TranscribeRequest::currentTerms(*env_.defaults, script);
    in.caption = live_->fullText();
    in.localTextFlag = localTextUploadAllowed(env_.usage->raw());
    in.lastReply = lastReply_;

    std::erase_if(finishes_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    QPointer<Dictation> self(this);
    const FinalTranscription fin = final_;
    finishes_.push_back(Task::run([self, fin, in](std::stop_token st) {
        Cloud::Outcome<QString> outcome = fin.run(in, st);
        onMain([self, in, outcome] {
            if (!self)
                return;
            FinishHandoff* handoff = self->env_.handoff ? self->env_.handoff : self.data();
            handoff->runFinish(FinishHandoff::Run{in.file, in.recId, in.outLang, outcome});
        });
    }));
}

void Dictation::logSessionEnd(const QString& reason, bool send) {
    const double now = env_.now();
    float p10 = -160;
    if (!allDb_.empty()) {
        std::vector<float> sorted = allDb_;
        std::sort(sorted.begin(), sorted.end());
        p10 = sorted[std::size_t(double(sorted.size() - 1) * 0.1)];
    }
    const AdaptiveGate& gate = eng_.gate;
    const QString reference = gate.reference ? num0(*gate.reference) + QStringLiteral("dB") : QStringLiteral("不足");
    const QString captionAge =
        eng_.captionAt ? num1(now - *eng_.captionAt) + QStringLiteral("秒") : QStringLiteral("從未更新");
    QString detail = QStringLiteral("-");
    if (reason == QStringLiteral("停頓"))
        detail = eng_.captionAt ? QStringLiteral("音量與字幕都停") : QStringLiteral("音量判停（字幕沒有新字）");
    const double p = env_.defaults->getDouble(QStringLiteral("pauseSec")).value_or(0);
    const double pause = p <= 0 ? 2 : p < 1.25 ? 1 : p < 2.5 ? 2 : 3;
    write(QStringLiteral("結束摘要：原因=") + reason + QStringLiteral(" 送出=") + (send ? QStringLiteral("是") : QStringLiteral("否")) +
          QStringLiteral(" 時長=") + num1(elapsed_) + QStringLiteral("秒 ｜ ") + routeInfo_ +
          QStringLiteral(" ｜ 底噪(全程第10百分位)=") + num0(p10) + QStringLiteral("dB 最大=") + num0(maxDb_) +
          QStringLiteral("dB 結束時底噪=") + num0(gate.noise.p10()) + QStringLiteral("dB 門檻=") + num0(gate.threshold) +
          QStringLiteral("dB 說話基準音量=") + reference + QStringLiteral(" ｜ 高於門檻=") + QString::number(eng_.voiceTicks) +
          QStringLiteral("格 最後講話後=") + QString::number(eng_.tailTicks) + QStringLiteral("格 距最後講話=") +
          num1(now - eng_.lastVoice) + QStringLiteral("秒 ｜ 字幕最後更新距結束=") + captionAge + QStringLiteral(" 細節=") +
          detail + QStringLiteral(" ｜ 結束方式=") + EndMode(EndMode::Value(endMode())).name() + QStringLiteral(" 停頓=") +
          num0(pause) + QStringLiteral("秒"));
    const int cfgCount = rec_ ? rec_->cfgCount() : 0;
    const qint64 cfgMs = rec_ ? rec_->cfgMs() : 0;
    write(QStringLiteral("收音：設定變更 ") + QString::number(cfgCount) + QStringLiteral(" 次，處理共 ") +
          QString::number(cfgMs) + QStringLiteral(" 毫秒"));
    QStringList maxima;
    for (std::size_t i = 0; i < recentDb_.size(); i += 6) {
        const auto end = recentDb_.begin() + std::ptrdiff_t(std::min(recentDb_.size(), i + 6));
        maxima << num0(*std::max_element(recentDb_.begin() + std::ptrdiff_t(i), end));
    }
    const float lowest = gate.noise.warmed ? gate.noise.lowest : -50.0f;
    write(QStringLiteral("結束前音量趨勢(dB，約每0.3秒)：") + maxima.join(QLatin1Char(' ')) +
          QStringLiteral(" ｜ 歷史最低底噪=") + num0(lowest) + QStringLiteral("dB"));
}
