// Every line writer that exists, fed extremes, writes a line the diagnostics filter keeps.
#include "account/WebAuthInbox.h"
#include "app/AppDelegate.h"
#include "audio/CafSide.h"
#include "audio/ActiveTakes.h"
#include "audio/DefaultInputWatcher.h"
#include "audio/Recorder.h"
#include "audio/StartSeq.h"
#include "cloud/CloudClient.h"
#include "cloud/SegmentRequests.h"
#include "cloud/SegmentUploader.h"
#include "cloud/Transcribe.h"
#include "dictation/Hotkey.h"
#include "logic/AuthLog.h"
#include "logic/AuthRequests.h"
#include "logic/DiagFilter.h"
#include "logic/Rules.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/FakeAudioDevices.h"
#include "platform/audio/FakeAudioEngine.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "platform/eventtap/FakeEventTap.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/keychain/FakeKeychain.h"
#include "platform/network/FakePathMonitor.h"
#include "platform/pasteboard/FakeVirtualKeyboard.h"
#include "platform/pasteboard/WaylandKeyboard.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

// Suffix for starts that follow a configuration change. startSequence runs its whole set once
// without it and once with it, since the filter must know both wordings.
const QString kRebuilt = QStringLiteral("（設定變更後）");

// Each message behind a mic.log prefix must come out as an ev line; the rows hit are collected.
void expectKept(const QStringList& messages, QSet<QString>* events = nullptr) {
    // An empty list would pass the loop without testing anything. A failed check in this helper
    // returns only from the helper, so the calling test still runs on, already marked as failed.
    QVERIFY(!messages.isEmpty());
    for (const QString& m : messages) {
        // Checked on the raw message: a line break would split it into two log entries, and the
        // second would carry whatever text the outside error supplied.
        QVERIFY2(!m.contains(QLatin1Char('\n')), qPrintable(m));
        const DiagFilter::Filtered f = DiagFilter::filterLine(QStringLiteral("12-31 23:59:59.999 ") + m);
        QVERIFY2(f.kept(), qPrintable(f.dropClass + QStringLiteral(" <- ") + m));
        if (events)
            events->insert(f.line.section(QLatin1Char(' '), 3, 3));
    }
}

// A recorder on the scripted engine whose lines go to a sink.
struct RecorderRig {
    // The engine, the devices and the sink are declared before the recorder, so they are still
    // there when it is destroyed and may write a last line.
    std::shared_ptr<FakeAudioSystem> sys = FakeAudioSystem::create();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    LogSink log;
    std::shared_ptr<Recorder> rec;
    // Everything is set before record() is called. Tests that need a missing device or a failing
    // engine change `devices` or `sys` afterwards, but also before they start the recorder.
    explicit RecorderRig(const QString& name, std::optional<QString> recId = std::nullopt) {
        AudioInputDevice mic;
        mic.name = name;
        devices->setDefaultInput(std::optional<AudioInputDevice>(mic));
        devices->setCount({1, false});
        rec = Recorder::create(sys->factory(), devices);
        rec->setLog(log.fn());
        // Retries do not really wait, so failing starts finish at once.
        rec->setBackoffSleep([](double) {});
        rec->setHotAt(Clock::now());
        rec->setRecId(std::move(recId));
    }
    void feed(int buffers, AudioFormat f) {
        // Samples for all channels lie in one buffer: 1024 frames of 99 channels take 101376
        // floats. A format with no channels still gets 1024, so data() points at real memory.
        std::vector<float> buf(size_t(1024 * std::max(f.channels, 1)), 0.2f);
        for (int b = 0; b < buffers; ++b)
            sys->inject(buf.data(), 1024, f);
    }
    // The empty block runs after the work queued before it, so lines written on the recorder's
    // queue are in the sink when this returns. Reading the sink without it could miss the last
    // ones.
    void settle() { rec->queue()->sync([] {}); }
};

// An engine step whose outcome is set in advance. An optional that holds an empty string is still
// an error, only one without text; nullopt means that the step succeeds.
struct ScriptedStep : EngineStep {
    FormatRecord fmt;
    std::optional<QString> readError;  // as an engine-raised error
    std::optional<Error> readStatus;
    std::optional<QString> tapError;
    std::optional<QString> startError;
    Status readFormat(FormatRecord& record, double) override {
        // A raised error wins over a returned one when both are set, and the record is filled in
        // only on success.
        if (readError)
            return AudioError::raised(QStringLiteral("NSInternalInconsistencyException"), *readError);
        if (readStatus)
            return *readStatus;
        record = fmt;
        return {};
    }
    std::optional<QString> installTap(const FormatRecord&) override { return tapError; }
    std::optional<QString> start() override { return startError; }
    void teardown() override {}
};

}  // namespace

// Each test makes real writers produce their lines, collects them from a sink or from the tail of
// mic.log, and gives them to expectKept. Where a test also compares the set of events, it proves
// that the intended rows were hit and not just some row the filter happens to accept.
class TestDiagWriters : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    void startSequence_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("first start") << QString();
        QTest::newRow("after a configuration change") << kRebuilt;
    }
    void startSequence() {
        QFETCH(QString, suffix);
        const QString cjkError = QStringLiteral("裝置忙碌，請稍候再試：「內建麥克風」");
        // The scripts fail at reading the format, at the tap and at the start, with long, quoted
        // and empty error texts. The formats go from a rate that is not a number, through missing
        // hardware values, to 999999 Hz with 99 channels.
        std::vector<std::function<void(ScriptedStep&)>> scripts = {
            [&](ScriptedStep& s) { s.readError = cjkError; },
            [&](ScriptedStep& s) { s.readError = QString(); },
            [&](ScriptedStep& s) { s.readStatus = Error(QStringLiteral("com.apple.coreaudio.avfaudio"), -10868, cjkError); },
            [&](ScriptedStep& s) { s.fmt = {999999, 99, 999999, 99}; s.tapError = cjkError; },
            [&](ScriptedStep& s) { s.fmt = {48000, 2, 16000, 1}; s.startError = QString(); },
            [&](ScriptedStep& s) { s.fmt = {std::nan(""), 0, 0, 0}; },
            [&](ScriptedStep& s) { s.fmt = {44100, 1, std::nullopt, std::nullopt}; s.startError = cjkError; },
        };
        for (auto& script : scripts) {
            LogSink sink;
            StartSeq::Options o;
            // Two attempts, so that the lines around a retry are written as well as those of a
            // first failure.
            o.maxAttempts = 2;
            o.suffix = suffix;
            o.log = sink.fn();
            o.sleep = [](double) {};
            // Each call builds a new step and applies the same script to it, so a second attempt
            // meets the same fault as the first. The references captured here hold because run()
            // returns before the loop moves on.
            o.factory = [&] {
                auto s = std::make_unique<ScriptedStep>();
                script(*s);
                return s;
            };
            StartSeq::run(o);
            expectKept(sink.all());
        }
        // No input device: every answer of the device probe.
        for (const DeviceProbe probe : {DeviceProbe{0, 0, false}, DeviceProbe{1, 120, false}, DeviceProbe{2, 0, true},
                                        DeviceProbe{0, 999999, false}}) {
            LogSink sink;
            StartSeq::Options o;
            o.suffix = suffix;
            o.log = sink.fn();
            o.sleep = [](double) {};
            o.probe = [probe] { return probe; };
            o.factory = [] {
                auto s = std::make_unique<ScriptedStep>();
                // A format of all zeros is what leads the sequence to ask the probe about input
                // devices.
                s->fmt = {0, 0, 0, 0};
                return s;
            };
            StartSeq::run(o);
            expectKept(sink.all());
            // Guards against a run that ends some other way: its lines might all be kept although
            // the wording for a missing device was never tried.
            QVERIFY(sink.find(QStringLiteral("找不到輸入裝置")).size() > 0);
        }
    }

    // Runs three step names through raised and returned errors. The texts are the hard part: empty
    // ones, brackets like those the log uses in its own wording, and several kinds of line break.
    void engineSteps() {
        LogSink sink;
        for (const QString& name : {QStringLiteral("engine.start"), QStringLiteral("取 inputNode 格式"),
                                    QStringLiteral("設定變更後 engine.start")}) {
            StartSeq::runStep(name, [] { return Status(AudioError::raised(QStringLiteral("NSGenericException"), QString())); },
                              sink.fn());
            StartSeq::runStep(name, [] { return Status(Error(QStringLiteral("NSOSStatusErrorDomain"), -50, QString())); }, sink.fn());
            StartSeq::runStep(name, [] { return Status(Error(QStringLiteral("NSPOSIXErrorDomain"), 999999, QStringLiteral("（）｜"))); },
                              sink.fn());
            // A message that would begin a line of its own.
            StartSeq::runStep(name, [] {
                // After the break comes a complete entry with a time and a sign-in state. If the
                // writer passed the break through, a reader of the log would take it for a real
                // account line; the check for line breaks in expectKept catches that.
                return Status(Error(QStringLiteral("NSPOSIXErrorDomain"), 5, QStringLiteral("壞\n12-31 23:59:59.999 登入：狀態=signed_in 已連結=1")));
            }, sink.fn());
            // A carriage return and the Unicode line separator can also end a line for some
            // readers. expectKept looks only for the plain newline, so for these two the filter's
            // verdict decides.
            StartSeq::runStep(name, [] { return Status(AudioError::raised(QStringLiteral("NSGenericException"), QStringLiteral("a\rb\u2028c"))); },
                              sink.fn());
        }
        expectKept(sink.all());
    }

    void defaultInput() {
        // The count and the default device are set independently, which gives eight cases. Some
        // contradict each other, such as no devices but a default present, or 120 devices and no
        // default.
        for (const int count : {0, 1, 120, 999999}) {
            for (const bool present : {true, false}) {
                FakeAudioDevices devices;
                if (present)
                    devices.setDefaultInput(std::optional<AudioInputDevice>(AudioInputDevice{QStringLiteral("x"), QString(), {}, 0, 0}));
                devices.setCount(InputDeviceCount{count, false});
                LogSink sink;
                DefaultInputWatcher::logDefaultInputChange(devices, sink.fn());
                expectKept(sink.all());
            }
        }
    }

    void backups() {
        LogSink sink;
        // /dev/null is not a directory, so no file can be made below it, whatever rights the test
        // runs with. create() must then return null.
        const auto none = CafSide::create(QStringLiteral("/dev/null/x.caf"), sink.fn(), 120);
        QVERIFY(!none);
        auto side = CafSide::create(TestSupport::sandboxRoot() + QStringLiteral("/side.caf"), sink.fn(), 0.0001);
        QVERIFY(side);
        // The temporary vector lives until the end of this statement, so the pointer is good only
        // during the call.
        side->write(std::vector<float>(16000, 0.1f).data(), 16000);
        expectKept(sink.all());
        // Two lines in all, from a file that could not be made and from 16000 samples written with
        // the last argument cut from 120 to 0.0001. An extra line for either case would show here.
        QCOMPARE(sink.all().size(), 2);
    }

    void deviceIdentity() {
        // Identifiers are 16 lower-case hex digits wherever they come from (made here, or read back
        // from the keychain or the settings copy that this program wrote).
        const QStringList ids = {QStringLiteral("0123456789abcdef"), QStringLiteral("ffffffffffffffff")};
        QStringList lines;
        // Every combination is built: 2 ids, 4 sources, 2 mismatch values and 4 write statuses,
        // one of them absent, make 64 lines.
        for (const QString& id : ids)
            for (auto source : {DeviceId::Source::keychain, DeviceId::Source::backup, DeviceId::Source::temp, DeviceId::Source::created})
                for (bool mismatch : {false, true})
                    for (std::optional<qint32> w : {std::optional<qint32>(), std::optional<qint32>(0), std::optional<qint32>(-25299),
                                                    std::optional<qint32>(999999)})
                        lines << DeviceId::logLine(id, source, mismatch, -25300, w);
        expectKept(lines);
    }

    // The account's state and step lines: every state and failure kind, reasons known and not,
    // statuses in and out of range, durations from negative to far beyond the field.
    void accountLines() {
        QStringList lines;
        // No reason, an unknown one, an empty one, and one with a space and a line break. The
        // known codes are added from the program's own list, so a new code is tested without a
        // change here.
        QList<std::optional<QString>> reasons = {std::nullopt, QStringLiteral("weird"), QString(), QStringLiteral("原因 字\n")};
        for (const QString& code : AuthRequests::knownCodes())
            reasons << code;
        // The values sit on both sides of the range of HTTP statuses: 599 is the last inside it,
        // 600 and -1 are just outside, and 999999 has more digits than a status can have.
        const QList<std::optional<int>> statuses = {std::nullopt, 0, 200, 429, 599, 600, -1, 999999};
        const QList<AuthState> states = {AuthState::signedOut, AuthState::signingIn, AuthState::signedIn, AuthState::failed,
                                         AuthState::confirmSignOut, AuthState::confirmDelete, AuthState::deleting};
        QList<std::optional<AuthFailureKind>> kinds = {std::nullopt};
        // Taken from all() for the same reason as the codes: a new failure kind joins the test by
        // itself.
        for (AuthFailureKind k : AuthFailureKinds::all())
            kinds << k;
        for (AuthState state : states)
            for (const auto& kind : kinds)
                for (const auto& reason : reasons)
                    for (const auto& status : statuses)
                        for (bool linked : {false, true}) {
                            // The failure is set whatever the state is, so pairs such as signed in
                            // with a failure are written too. The writer has to give a line the
                            // filter keeps for any mixture, not only for sensible ones.
                            AuthFlow f;
                            f.state = state;
                            f.failure = kind;
                            lines << AuthLog::stateLine(f, linked, reason, status);
                        }
        // The step names are the back end's own four constants.
        for (const QString& step : {QStringLiteral("start"), QStringLiteral("redeem"), QStringLiteral("release"),
                                    QStringLiteral("delete")})
            for (double secs : {-1.0, 0.0, 0.0004, 999.9999, 1e9})
                for (const auto& status : statuses)
                    for (const auto& reason : reasons)
                        for (bool ok : {false, true})
                            lines << AuthLog::stepLine(step, ok, secs, status, reason);
        // Any other name is written as "other", which the filter keeps too.
        lines << AuthLog::stepLine(QStringLiteral("refresh"), true, 1.0, 200, std::nullopt)
              << AuthLog::stepLine(QStringLiteral("登入\n12-31 23:59:59.999 x"), false, 1.0, std::nullopt, QString());
        expectKept(lines);

        // The callback addresses the inbox does not take.
        LogSink sink;
        WebAuthInbox inbox(sink.fn());
        // The addresses vary the scheme, its case, the host and the length, and one hides a log
        // line behind a break. The last carries both a state and a ticket and is refused here as
        // well.
        for (const QString& address : {QStringLiteral("https://example.com/auth?x=1"), QStringLiteral("shuojian://other?state=1"),
                                       QStringLiteral("SHUOJIAN://auth?state=1"), QString(100000, QLatin1Char('a')),
                                       QStringLiteral("shuojian://auth?state=\n登入：狀態=signed_in 已連結=1"),
                                       QStringLiteral("shuojian://auth?state=abc&ticket=t")})
            QVERIFY(!inbox.deliver(address));
        // Six refusals leave six lines, so none is silent and the embedded break has not produced
        // an extra entry.
        QCOMPARE(sink.all().size(), 6);
        expectKept(sink.all());
    }

    // The segment uploader's lines: success, the retry and the give-up with every kind of error,
    // segments from one sample to five minutes.
    void segmentUploader() {
        const QList<Cloud::ServiceError> errors = {
            Error(ErrorDomain::url, -1004, QStringLiteral("cannot connect")),
            Error(ErrorDomain::url, -1001, QString()),
            Error(QStringLiteral("NSPOSIXErrorDomain"), 999999, QStringLiteral("字\n")),
            Cloud::CloudError::http(500),
            Cloud::CloudError::http(429),
            Cloud::CloudError::http(999),
            Cloud::CloudError::net(QStringLiteral("網路 \n 斷了")),
            Cloud::CloudError::badReply(),
            Cloud::CloudError::offline(),
            Cloud::CloudError::segmentsRetry(),
            segNotEnabled(),
            Cloud::cancellationError(),
        };
        // Stands in for the audio encoder. The send function below is scripted too and ignores the
        // path, so one byte is enough and each segment can overwrite the same file.
        const auto encode = [](const std::vector<float>&) -> std::optional<QString> {
            const QString path = TestSupport::sandboxRoot() + QStringLiteral("/seg.m4a");
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return std::nullopt;
            f.write("x");
            return path;
        };
        QStringList lines;
        // One sample, and 16000 * 300 = 4800000 samples, which is five minutes at 16 kHz. The two
        // ends test how a duration close to zero and a long one are written.
        for (const std::size_t n : {std::size_t(1), std::size_t(16000 * 300)}) {
            for (const Cloud::ServiceError& e : errors) {
                LogSink sink;
                int calls = 0;
                // The first call succeeds and each later one returns the error under test, so a
                // single uploader gives a success line as well as the lines of a failing segment.
                SegmentUploader up([&](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> {
                    ++calls;
                    if (calls == 1)
                        return SegResult{QStringLiteral("好"), QStringLiteral("1.0"), QStringLiteral("g")};
                    return e;
                }, encode, 1, 0.0, sink.fn());
                up.submit(std::vector<float>(n, 0.1f));
                up.submit(std::vector<float>(n, 0.1f));
                (void)up.finish(5.0);
                // Read only after finish(), when both segments have had their time. The callbacks
                // refer to `calls` and `sink`, which end with this turn of the loop. The result of
                // finish() is ignored, as most runs are meant to fail.
                lines << sink.all();
            }
        }
        // Two lengths times 12 errors are 24 runs, so this asks for at least one line per run on
        // average.
        QVERIFY(lines.size() >= 24);
        expectKept(lines);
    }

    // The recorder's own lines over the scripted engine: every way a start attempt can fail,
    // formats from nothing to far beyond any device, a device of 99 channels, input and output
    // disagreeing, no input device, and configuration changes reused, rebuilt, invalid and too many.
    void recorder_data() {
        QTest::addColumn<int>("scenario");
        // The position in this list is the scenario number that recorder() switches on. Inserting
        // a name in the middle would shift every later case, so the list and both switches have to
        // change together.
        const char* names[] = {"plain start",         "mismatched hardware",     "format error",   "format raises",
                               "tap error",           "tap raises",              "start error",    "start raises",
                               "extreme format",      "no input device",         "config reuse",   "config rebuild",
                               "config invalid",      "config rebuild fails",    "too many changes"};
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }
    void recorder() {
        QFETCH(int, scenario);
        const QString cjk = QStringLiteral("裝置忙碌，請稍候再試：「內建麥克風」");
        const Error audioError(QStringLiteral("com.apple.coreaudio.avfaudio"), -10868, cjk);
        // Odd scenarios get an empty device name, even ones a name with a line break and wide
        // brackets, so both sorts pass through starts that work and starts that fail. The id has
        // the 20 hex digits of a recording id.
        RecorderRig rig(scenario % 2 ? QString() : QStringLiteral("麥克風 \n（USB）"), QStringLiteral("0f3a9c41d2b7e85a6c10"));
        FakeEngineScript s;
        switch (scenario) {
        case 1: s.output = {48000, 2}; s.hardware = AudioFormat{16000, 1}; break;
        case 2: s.formatError = audioError; break;
        case 3: s.formatRaises = true; break;
        case 4: s.tapError = audioError; break;
        case 5: s.tapRaises = true; break;
        case 6: s.startError = Error(QStringLiteral("NSOSStatusErrorDomain"), 999999, QString()); break;
        case 7: s.startRaises = true; break;
        case 8: s.output = {999999, 99}; break;
        // A zero format alone is not the whole case: the default device is removed and the count
        // set to 0, so that all three sources agree that there is no input.
        case 9:
            s.output = {0, 0};
            rig.devices->setDefaultInput(std::optional<AudioInputDevice>());
            rig.devices->setCount({0, false});
            break;
        default: break;
        }
        // The script must be in place before record(), which is when the engine is started.
        rig.sys->setDefaultScript(s);
        // Scenarios whose start is meant to fail skip the live part below, and their lines come
        // from the attempts alone. The result is not asserted, since both outcomes are wanted.
        const bool started = rig.rec->record().ok();
        if (started) {
            // Buffers follow the scripted output format. When its rate is 0 they fall back to
            // 48000 Hz mono, so that the recorder is not fed an unusable format here.
            rig.feed(3, s.output.sampleRate > 0 ? s.output : AudioFormat{48000, 1});
            switch (scenario) {
            case 10: rig.sys->postConfigurationChange(false); break;
            case 11:
                // The new format is set before the change is posted, so a recorder that reacts to
                // the notice already finds it. Cases 12 and 13 do the same with a format of zeros,
                // and 13 takes the device away as well.
                rig.sys->setCurrentFormat({44100, 2}, false);
                rig.sys->postConfigurationChange(true);
                break;
            case 12:
                rig.sys->setCurrentFormat({0, 0}, false);
                rig.sys->postConfigurationChange(true);
                break;
            case 13:
                rig.sys->setCurrentFormat({0, 0});
                rig.devices->setDefaultInput(std::optional<AudioInputDevice>());
                rig.devices->setCount({0, false});
                rig.sys->postConfigurationChange(true);
                break;
            case 14:
                // Two more than the limit, so the changes run past it and the line for too many is
                // written. Settling after each one lets the recorder deal with it before the next
                // arrives.
                for (int i = 0; i < Recorder::kMaxConfigChanges + 2; ++i) {
                    rig.sys->postConfigurationChange(i % 2 == 0);
                    rig.settle();
                }
                break;
            default: break;
            }
            rig.settle();
        }
        // stop() may log on the queue as well, hence the second settle before the lines are read.
        rig.rec->stop();
        rig.settle();
        // All rows use the same recording id. Removing it here keeps an entry left by one row from
        // being met by the next.
        ActiveTakes::remove(QStringLiteral("0f3a9c41d2b7e85a6c10"));
        expectKept(rig.log.all());
        QVERIFY(rig.log.all().size() >= 3);
    }

    // No buffer within two seconds of the start.
    void recorderWithoutBuffers() {
        RecorderRig rig(QStringLiteral("Mic"));
        QVERIFY(rig.rec->record().ok());
        // feed() is never called, so the recorder's own two-second check has to fire. The limit of
        // 4000 ms leaves room for a slow machine, and the count of 1 shows that the warning is not
        // repeated.
        QVERIFY(TestSupport::waitUntil([&] { return rig.log.count(QStringLiteral("2 秒內沒有收到任何音訊")) == 1; }, 4000));
        rig.rec->stop();
        rig.settle();
        expectKept(rig.log.all());
    }

    // The hotkey's lines: a double tap, a single tap while recording, a pair too slow to count.
    void hotkey() {
        auto tap = FakeEventTapControl::make();
        LogSink sink;
        Hotkey::Hooks hooks;
        hooks.makeTap = tap->factory();
        // Lines for the system log are thrown away; only those meant for mic.log have to pass the
        // filter.
        hooks.systemLog = [](SystemLog::Level, const QString&) {};
        hooks.micLog = sink.fn();
        Hotkey hk(hooks);
        hk.start();
        // The tap comes up asynchronously, and keys pushed before it is enabled might be lost.
        QVERIFY(TestSupport::waitUntil([&] { return hk.tapOK() && tap->enabled(); }, 3000));
        // One tap is a press followed by a release: first the control flag is set, then no flag at
        // all.
        const auto control = [&](int key) {
            tap->pushFlags(key, TapFlag::control);
            tap->pushFlags(key, 0);
        };
        control(TapKey::leftControl);
        // 700 ms is too long a gap for a double tap, so this pair yields the slow line. The two
        // taps further down follow each other at once and count as a double.
        QTest::qWait(700);
        control(TapKey::leftControl);
        QVERIFY(TestSupport::waitUntil([&] { return sink.all().size() == 1; }, 3000));
        QTest::qWait(1600);  // the next tap starts a pair of its own
        control(TapKey::leftControl);
        control(TapKey::leftControl);
        QVERIFY(TestSupport::waitUntil([&] { return sink.all().size() == 2; }, 3000));
        // With a recording under way, one tap is enough for a line. Waiting for each line before
        // the next step keeps the three cases from running into each other.
        hk.setRecording(true, Clock::now() - 1.0);
        control(TapKey::rightControl);
        QVERIFY(TestSupport::waitUntil([&] { return sink.all().size() == 3; }, 3000));
        QSet<QString> events;
        expectKept(sink.all(), &events);
        QCOMPARE(events, (QSet<QString>{QStringLiteral("ev=hotkey_double"), QStringLiteral("ev=hotkey_single"),
                                        QStringLiteral("ev=hotkey_slow")}));
    }

    // The paste keystroke's roads into a Wayland window (over a fake virtual keyboard: made
    // ahead, a wait for modifiers held past the limit, the road used, a refused write, no road at
    // all with an odd path) and the keyboards the Wayland hotkey reads, at its start and plugged
    // in later; their lines reach mic.log from below the log writer.
    void waylandKeystrokeAndKeyboards() {
        LogSink sink;
        FakeVirtualKeyboards devices;
        WaylandKeyboard::Options o;
        // Without the portal the virtual keyboard is the only road left, so a refused device
        // really ends in no road at all.
        o.portal = false;
        o.takeUp = 0;
        o.makeDevice = devices.maker();
        o.log = sink.fn();
        // The answer is always "held", so the wait can end only by its limit. The first paste must
        // still succeed after that.
        o.modifierHeld = [] { return true; };
        WaylandKeyboard keys(o);
        keys.prepare();
        QVERIFY(keys.paste(false, 0.05, {}).ok());
        // This makes a write to the device fail, so the paste reports an error although the device
        // had been made.
        devices.failAt(2, EIO);
        QVERIFY(!keys.paste(true, 0.05, {}).ok());
        // The error text carries a path with non-Latin letters, a backslash, a colon and spaces.
        // The writer must turn it into a line the filter keeps.
        devices.refuse(Error(ErrorDomain::posix, EACCES, QStringLiteral("/home/張三/dev/uinput\\x: Permission denied")));
        QVERIFY(!keys.paste(false, 0.05, {}).ok());
        QSet<QString> events;
        expectKept(sink.all(), &events);
        QCOMPARE(events, (QSet<QString>{QStringLiteral("ev=key_uinput_made"), QStringLiteral("ev=key_mod_wait"),
                                        QStringLiteral("ev=key_road"), QStringLiteral("ev=key_uinput_fail")}));

        QTemporaryDir dir;
        LogTail tail;
        // Throws away what mic.log already holds, so that only the lines of the two keyboards are
        // counted below.
        tail.take();
        FakeEvdevNode first(dir.filePath(QStringLiteral("event3")));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener()});
        QVERIFY(tap.create().ok());
        // Created after the tap, so it can be found only as a device plugged in later. `first` was
        // there before create() and covers the start.
        FakeEvdevNode plugged(dir.filePath(QStringLiteral("event12")));
        QVERIFY(TestSupport::waitUntil([&] {
            // New nodes are taken up while the tap waits for events, so the wait is repeated in
            // short turns until both are open.
            tap.waitEvents(0.05, [](const TapEvent&) {});
            return tap.openNodes().size() == 2;
        }, 3000));
        QStringList lines;
        // Each take() returns only what is new, and the two lines may arrive in different turns,
        // so they are added up.
        QVERIFY(TestSupport::waitUntil([&] { return (lines += tail.take()).size() >= 2; }, 3000));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].contains(QStringLiteral("event12")), qPrintable(lines.join('\n')));
        // expectKept only adds to the set; without this the key events from above would still be
        // in it.
        events.clear();
        expectKept(lines, &events);
        QCOMPARE(events, QSet<QString>{QStringLiteral("ev=kbd_open")});
    }

    // The shell's own lines: the login item offered at the first launch and refused with a
    // system text, a request from a second copy that is none of the known ones.
    void shell() {
        LogSink sink;
        // Without the marker the delegate sees a first launch and tries to register the login
        // item. It is removed again at the end, because other tests use the same settings.
        settings.remove(QStringLiteral("loginItemDefaulted"));
        AppDelegate::Hooks hooks;
        hooks.loginItemExists = [] { return false; };
        // The refusal brings a system text with a path and wide punctuation, as a real one might.
        hooks.registerLoginItem = [] {
            return Status(Error(QStringLiteral("NSPOSIXErrorDomain"), 13, QStringLiteral("/home/張三/.config：權限不足")));
        };
        hooks.log = sink.fn();
        AppDelegate delegate(settings, hooks);
        delegate.applyLoginItemDefault();
        // An unknown request with a complete log entry behind a line break. It has to give one
        // line, which together with the refused login item makes the two expected below.
        delegate.handleRequest(QStringLiteral("hello\n12-31 23:59:59.999 x"), [](const QString&) {});
        QCOMPARE(sink.all().size(), 2);
        QSet<QString> events;
        expectKept(sink.all(), &events);
        QCOMPARE(events, (QSet<QString>{QStringLiteral("ev=login_item_default_fail"), QStringLiteral("ev=single_bad_request")}));
        settings.remove(QStringLiteral("loginItemDefaulted"));
    }

    void recentDictations() {
        // The two ends of the number: zero and a value far larger than usual.
        expectKept({recentDictationLine(QStringLiteral("重送成功"), 0), recentDictationLine(QStringLiteral("補送成功"), 999999)});
    }

    // The request lines of the service client: replies of every class, a 20-hex recording id,
    // hostile trace headers, transport errors.
    void serviceRequests() {
        StandIn::Server server;
        FakeKeychain keychain;
        FakePathMonitor monitor;
        // The clients keep pointers to the keychain, the settings and the monitor, so those are
        // declared earlier and outlive them.
        auto clientAt = [&](const QString& base, std::function<void(const QString&)> log) {
            return std::make_unique<CloudClient>(
                CloudClient::Config{base, &keychain, &settings, &monitor, NetTiming::defaultFile(), std::move(log)});
        };
        auto client = clientAt(server.baseUrl(), &MicLog::write);
        // Asked for before the tail is emptied. A line about the device identity would otherwise
        // join the request lines and break the final check, which allows only ev=cloud.
        client->deviceId();
        const QString file = TestSupport::sandboxRoot() + QStringLiteral("/take.m4a");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'a'));
        }
        // The trace headers are a plain one, one of 100 characters, and one with a space, a slash
        // and a non-Latin letter. The other replies cover a body that is not JSON, an error text
        // that is not a code, and an empty body.
        std::vector<StandIn::Reply> replies = {
            StandIn::Reply::json(200, R"({"text":"好"})").header("X-Request-Id", "abc-123"),
            StandIn::Reply::json(200, R"({"text":"好"})").header("X-Request-Id", QByteArray(100, 'z')),
            StandIn::Reply::json(200, R"({"text":"好"})").header("X-Request-Id", "a b/c字"),
            StandIn::Reply::json(200, "not json"),
            StandIn::Reply::json(409, R"({"error":"segments_retry"})"),
            StandIn::Reply::json(429, R"({"error":"rate_limited"})"),
            StandIn::Reply::json(500, R"({"error":"Internal Error 字"})"),
            StandIn::Reply::json(503, ""),
        };
        LogTail tail;
        tail.take();
        for (auto& r : replies) {
            // Each request needs its reply queued beforehand. The same reply serves both
            // addresses, so both kinds of request line see every case.
            server.enqueue("/transcribe", r);
            Cloud::TranscribeRequest request1;
            request1.multiline = QStringLiteral("0");
            request1.script = QStringLiteral("Hant");
            request1.recId = QStringLiteral("0f3a9c41d2b7e85a6c10");
            request1.file = file;
            request1.label = QStringLiteral("/transcribe");
            (void)Cloud::transcribe(*client, request1);
            server.enqueue("/segment", r);
            (void)Cloud::uploadSegment(*client, file, QStringLiteral("Hant"));
        }
        server.enqueue("/commit", StandIn::Reply::json(200, "{}"));
        Cloud::commit(*client, QStringLiteral("receipt"));
        Cloud::TranscribeRequest request2;
        // Fills in the optional fields that the first request leaves alone, which gives the
        // longest form of the line: a third attempt, the error before it, and the segmented,
        // silent tail and speculative marks.
        request2.attempt = 3;
        request2.prevErr = QStringLiteral("http500");
        request2.multiline = QStringLiteral("1");
        request2.script = QStringLiteral("Hans");
        request2.recId = QStringLiteral("12345678d2b7e85a6c10");
        request2.segmented = true;
        request2.tailSilent = true;
        request2.speculative = true;
        request2.file = file;
        request2.label = Cloud::speculativeLabel(3);
        (void)Cloud::transcribe(*client, request2);
        // Nothing listens: a transport error.
        QTcpServer closed;
        // Listening and closing again finds a port that was free a moment ago, so a connection to
        // it should be refused at once and not run into a timeout.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        // This client gets an empty log function, yet its lines are looked for in mic.log like
        // those of the first one.
        client = clientAt(QStringLiteral("http://127.0.0.1:%1").arg(port), {});
        Cloud::TranscribeRequest request3;
        request3.attempt = 2;
        request3.multiline = QStringLiteral("0");
        request3.script = QStringLiteral("Hant");
        request3.recId = QStringLiteral("0f3a9c41d2b7e85a6c10");
        request3.file = file;
        request3.label = QStringLiteral("/transcribe");
        (void)Cloud::transcribe(*client, request3);
        (void)Cloud::uploadSegment(*client, file, QStringLiteral("Hant"));
        const QStringList lines = tail.take();
        // Eight replies sent to two addresses are 16 requests; the commit, the speculative request
        // and the two that cannot connect make 20. Asking for 19 catches a whole kind of request
        // that stops logging.
        QVERIFY(lines.size() >= 19);
        QSet<QString> events;
        expectKept(lines, &events);
        QCOMPARE(events, QSet<QString>{QStringLiteral("ev=cloud")});
    }
};

SHUOJIAN_TEST_MAIN(TestDiagWriters)
#include "test_diag_writers.moc"
