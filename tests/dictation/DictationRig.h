#pragma once
// A dictation controller over fakes: a scripted clock and input level, recorders on the scripted
// audio engine, a recording bar, gates, hand-off and sounds, and a queue folder of its own.
#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "dictation/Dictation.h"
#include "platform/audio/FakeAudioDevices.h"
#include "platform/audio/FakeAudioEngine.h"
#include "platform/foundation/Defaults.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "platform/workspace/FakeWorkspace.h"
#include "cloud/Usage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <atomic>
#include <mutex>
#include <thread>

struct FakeOverlay : DictationOverlay {
    QStringList calls;  // "show 0", "show 1", "hide"
    bool inCard = false;
    void show(bool interactive) override { calls << (interactive ? QStringLiteral("show 1") : QStringLiteral("show 0")); }
    void hide() override { calls << QStringLiteral("hide"); }
    bool mouseInCard() const override { return inCard; }
};

struct FakeGates : DictationGates {
    bool forced = false;
    bool mic = true;
    bool minimumBuildForced() const override { return forced; }
    bool microphoneAuthorized() const override { return mic; }
};

struct FakeInserter : DictationInserter {
    QStringList texts;
    QStringList calls;  // "prefetch", "drop", "deliver"
    Result result;      // what every delivery reports
    bool hold = false;  // keep the answers until release()
    std::vector<std::function<void()>> pending;
    void prefetch() override { calls << QStringLiteral("prefetch"); }
    void dropPrefetch() override { calls << QStringLiteral("drop"); }
    void deliver(const QString& text, const std::optional<RunningApp>&, std::function<void(const Result&)> done) override {
        texts << text;
        calls << QStringLiteral("deliver");
        if (hold)
            pending.push_back([done, r = result] { done(r); });
        else
            done(result);
    }
    void release() {
        auto p = std::move(pending);
        pending.clear();
        for (auto& f : p)
            f();
    }
};

// Records every outcome and releases the claim, as the real hand-off does at its end.
struct FakeHandoff : FinishHandoff {
    QueueInFlight* inFlight = nullptr;
    std::vector<Run> runs;
    QStringList claimedWhenRun;  // whether the name was still claimed when the outcome came
    std::function<void(const Run&)> onRun;  // before the claim is released
    void runFinish(const Run& run) override {
        const QString name = QFileInfo(run.file).fileName();
        claimedWhenRun << (inFlight && inFlight->contains(name) ? name : QString());
        runs.push_back(run);
        if (onRun)
            onRun(run);
        if (inFlight)
            inFlight->release(name);
    }
};

struct DictationRig {
    Defaults& settings;                  // the test's store
    std::atomic<qint64> ms{100000000};  // the clock in whole milliseconds, so sums stay exact
    std::atomic<float> db{-160.0f};
    Usage usage{settings};  // no status record: set one with usage.setRaw before starting
    FakeOverlay overlay;
    FakeGates gates;
    FakeInserter inserter;
    FakeHandoff handoff;
    FakeSoundPlayer sound;
    FakeSpeechRecognizer speech;
    FakeWorkspace workspace;
    QueueInFlight inFlight;
    std::unique_ptr<QueueStore> queue;
    std::unique_ptr<DictHistory> history;
    // The queue's senders; their requests answer with resendReply (default: the text "好").
    std::function<Cloud::Outcome<Cloud::TranscribeResult>(const QString& file)> resendReply;
    std::unique_ptr<QueueResend> resend;
    QStringList copied;
    std::shared_ptr<FakeAudioSystem> audio = FakeAudioSystem::create();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::mutex recLock;
    std::vector<std::shared_ptr<Recorder>> recorders;
    QStringList recIds;  // under recLock
    std::atomic<bool> holdRecorders{false};  // new recorders' queues wait until it is cleared
    std::vector<std::pair<bool, double>> hotkey;
    std::vector<bool> busy;
    LogSink log;
    std::unique_ptr<Dictation> d;

    // `historyDisk`: what the history file is written through (a full disk for some tests).
    explicit DictationRig(Defaults& store, const std::function<void(Dictation::Env&)>& adjust = {},
                          const Paths::DiskCalls& historyDisk = {})
        : settings(store) {
        usage.setRaw({});  // not the record a refresh stored
        queue = std::make_unique<QueueStore>(TestSupport::sandboxRoot() + QStringLiteral("/queue-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces));
        handoff.inFlight = &inFlight;
        history = std::make_unique<DictHistory>(queue->dir() + QStringLiteral("-history/history.json"), historyDisk);
        QueueResend::Env re;
        re.queue = queue.get();
        re.inFlight = &inFlight;
        re.history = history.get();
        re.settings = &settings;
        re.log = log.fn();
        re.sleep = [](std::stop_token, double) { return true; };
        re.transcribe = [this](const Cloud::TranscribeRequest& r, std::stop_token) {
            {
                std::lock_guard g(recLock);
                recIds << r.recId;
            }
            return resendReply ? resendReply(r.file)
                               : Cloud::Outcome<Cloud::TranscribeResult>(Cloud::TranscribeResult{QStringLiteral("好"), {}, {}});
        };
        resend = std::make_unique<QueueResend>(std::move(re));
        AudioInputDevice mic;
        mic.name = "Mic";
        devices->setDefaultInput(std::optional<AudioInputDevice>(mic));
        devices->setCount({1, false});
        Dictation::Env env;
        env.defaults = &settings;
        env.usage = &usage;
        env.queue = queue.get();
        env.inFlight = &inFlight;
        env.overlay = &overlay;
        env.inserter = &inserter;
        env.handoff = &handoff;
        env.resend = resend.get();
        env.history = history.get();
        env.copyText = [this](const QString& t) { copied << t; };
        env.takeLastReply = [] { return std::optional<Tr::Response>(); };
        env.refreshUsage = [] {};
        env.flushPending = [] {};
        env.flushPendingAfterInsert = [] {};
        env.gates = &gates;
        env.speech = &speech;
        env.sound = &sound;
        env.workspace = &workspace;
        env.now = [this] { return now(); };
        env.makeRecorder = [this] {
            auto r = Recorder::create(audio->factory(), devices);
            r->setBackoffSleep([](double) {});
            if (holdRecorders)
                r->queue()->async([this] {
                    while (holdRecorders)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
            std::lock_guard g(recLock);
            recorders.push_back(r);
            return r;
        };
        env.level = [this](const Recorder&) { return db.load(); };
        env.inputDeviceName = [] { return QStringLiteral("CI Mic"); };
        env.inputDeviceSummary = [] { return QStringLiteral("類別=other 輸入=CI Mic 藍牙=否 取樣率=48000 聲道=1"); };
        env.speechLocale = [] { return QStringLiteral("zh-TW"); };
        env.effectiveLanguage = [] { return std::optional<QString>(); };
        env.hotkeyRecording = [this](bool rec, double start) { hotkey.emplace_back(rec, start); };
        env.setDictationBusy = [this](bool b) { busy.push_back(b); };
        env.log = log.fn();
        env.tickInterval = 0;
        // The service answers at once unless a test says otherwise.
        env.requests.transcribe = [](const Cloud::TranscribeRequest&, std::stop_token) { return Cloud::Outcome<Cloud::TranscribeResult>(Cloud::TranscribeResult{QStringLiteral("好"), {}, {}}); };
        if (adjust)
            adjust(env);
        d = std::make_unique<Dictation>(std::move(env));
    }
    ~DictationRig() {
        holdRecorders = false;
        d.reset();
        resend.reset();
        std::lock_guard g(recLock);
        for (auto& r : recorders)
            r->queue()->sync([] {});
    }

    static void resetSettings(Defaults& s) {
        for (const char* k : {"paused", "endMode", "pauseSec", "sound", "subtitles"})
            s.remove(QString::fromLatin1(k));
        s.set(QStringLiteral("consent"), true);
    }

    double now() const { return double(ms.load()) / 1000.0; }
    void advance(double s) { ms += qint64(std::llround(s * 1000)); }
    std::shared_ptr<Recorder> recorder(int i) {
        std::lock_guard g(recLock);
        return i < int(recorders.size()) ? recorders[std::size_t(i)] : nullptr;
    }
    // The record ids the queue's senders sent, in order.
    QStringList sentRecIds() {
        std::lock_guard g(recLock);
        return recIds;
    }
    int recorderCount() {
        std::lock_guard g(recLock);
        return int(recorders.size());
    }
    bool phaseIs(DictationPhase::Case c) const { return d->phaseValue().is(c); }

    // Double Control, then wait for the microphone to report.
    bool startRecording() {
        d->toggle(QStringLiteral("雙擊 Control"), now());
        return phaseIs(DictationPhase::recording) && TestSupport::waitUntil([this] { return d->micReady(); });
    }
    // First audio at the current level, then `seconds` of ticks at 20 a second with `level`.
    void firstAudio() {
        db = -30;
        d->tick();
    }
    void run(double seconds, float level) {
        db = level;
        const int n = int(std::lround(seconds * 20));
        for (int i = 0; i < n && phaseIs(DictationPhase::recording); ++i) {
            advance(0.05);
            d->tick();
        }
    }
    // Speech then silence, ticking until the recording ends (or `limit` seconds pass).
    void runUntilEnd(double limit, float level) {
        db = level;
        for (int i = 0; i < int(limit * 20) && phaseIs(DictationPhase::recording); ++i) {
            advance(0.05);
            d->tick();
        }
    }
};

// A rig whose controller is its own hand-off, with the final transcription's answer scripted;
// `more` changes the environment further.
struct HandoffRig : DictationRig {
    using Reply = Cloud::Outcome<Cloud::TranscribeResult>;
    HandoffRig(Defaults& store, std::function<Reply()>* reply, const std::function<void(Dictation::Env&)>& more = {},
               const Paths::DiskCalls& historyDisk = {})
        : DictationRig(
              store,
              [reply, more](Dictation::Env& e) {
                  e.handoff = nullptr;
                  e.requests.sleep = [](std::stop_token, double) { return true; };
                  e.requests.transcribe = [reply](const Cloud::TranscribeRequest&, std::stop_token) { return (*reply)(); };
                  if (more)
                      more(e);
              },
              historyDisk) {}

    // Records a second of speech and sends it; back on the main thread once the hand-off ran.
    bool dictate() {
        if (!startRecording())
            return false;
        firstAudio();
        run(1.0, -20);
        d->toggle(QStringLiteral("雙擊 Control"));
        if (!phaseIs(DictationPhase::thinking))
            return false;
        d->waitForFinishes();
        return TestSupport::waitUntil([this] { return !phaseIs(DictationPhase::thinking); });
    }
    QStringList historyTexts() const {
        QStringList out;
        for (const auto& e : history->load(QDateTime::currentDateTimeUtc()))
            out << e.text;
        return out;
    }
    QString addQueued(const QString& name) {
        const QString path = queue->dir() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(512, 'a'));
        return path;
    }
};
