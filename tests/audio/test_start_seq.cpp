// The engine start sequence with scripted attempts: retries and back-off, early stop without an
// input device, the stop query, and the guarded step runner.
#include "audio/StartSeq.h"
#include "platform/audio/AudioEngine.h"
#include "tests/support/TestSupport.h"

#include <stdexcept>
#include <thread>

// What one attempt does.
struct Attempt {
    // The defaults describe a healthy device, so an unchanged Attempt succeeds and each test sets
    // only the fields it wants to break.
    double outRate = 48000;
    int outCh = 1;
    std::optional<double> inRate = 48000.0;
    std::optional<int> inCh = 1;
    QString readFails;   // non-empty: the read gives this error message
    QString tapFails;    // non-empty: installTap gives this reason
    QString startFails;  // non-empty: start gives this reason
};
// Registration with the meta-type system lets these types travel through the columns of the data
// tables and back out through QFETCH.
Q_DECLARE_METATYPE(Attempt)
Q_DECLARE_METATYPE(DeviceProbe)
Q_DECLARE_METATYPE(StartSeq::Result)

namespace {

// The record shared by all steps of one run. It must outlive the run, since the factory and the
// steps refer to it. The tests fill it by position as {attempts, 0, 0, {}}, so the order of the
// fields matters.
struct Script {
    std::vector<Attempt> attempts;
    int made = 0;
    int teardowns = 0;
    QStringList calls;
};

// Plays back one Attempt in place of a real engine. The step notes its calls in the shared Script
// rather than in itself, so they can still be checked after the step has been destroyed.
class ScriptedStep : public EngineStep {
public:
    ScriptedStep(Script& s, Attempt a) : s_(s), a_(std::move(a)) {}
    // The call is noted before the outcome is chosen, so failed reads are listed as well. On
    // failure the record is left untouched, which is why attempts() expects "0 Hz 0 聲道" in the log
    // line of a failed read.
    Status readFormat(FormatRecord& r, double) override {
        s_.calls << "read";
        if (!a_.readFails.isEmpty()) return Error(AudioError::domain, 3, a_.readFails);
        r.outputRate = a_.outRate;
        r.outputChannels = a_.outCh;
        r.inputRate = a_.inRate;
        r.inputChannels = a_.inCh;
        return {};
    }
    // An empty optional means success and a text is the reason for the failure; start() below
    // follows the same convention.
    std::optional<QString> installTap(const FormatRecord&) override {
        s_.calls << "tap";
        return a_.tapFails.isEmpty() ? std::nullopt : std::optional<QString>(a_.tapFails);
    }
    std::optional<QString> start() override {
        s_.calls << "start";
        return a_.startFails.isEmpty() ? std::nullopt : std::optional<QString>(a_.startFails);
    }
    void teardown() override {
        s_.calls << "teardown";
        ++s_.teardowns;
    }

private:
    Script& s_;
    Attempt a_;
};

// What one run left behind. The pauses are the seconds the sequence asked to wait; nothing really
// sleeps, so the back-off can be compared exactly and the tests stay fast.
struct Run {
    StartSeq::Result result;
    QStringList log;
    std::vector<double> pauses;
    int probes = 0;
};

// Runs the sequence with every outside effect replaced: probe, engine factory, log and sleep all
// report into run or script. The callbacks hold references to both, so they are valid only during
// this call. The argument of stopped is the number of pauses so far, which lets a test place the
// stop at an exact point.
Run runWith(Script& script, std::optional<DeviceProbe> probe, const QString& suffix = {},
            std::function<bool(int pausesSoFar)> stopped = {}) {
    Run run;
    StartSeq::Options o;
    o.maxAttempts = 3;
    // With no probe given, the option keeps its default, which is the case emptyOutputWithoutProbe
    // covers.
    if (probe)
        o.probe = [&run, p = *probe] {
            ++run.probes;
            return p;
        };
    o.factory = [&script]() -> std::unique_ptr<EngineStep> {
        // Attempts past the end of the list repeat the last one, so {startFails} alone means that
        // every attempt fails. The list must not be empty, because back() needs an element.
        const size_t i = size_t(script.made++);
        return std::make_unique<ScriptedStep>(script, i < script.attempts.size() ? script.attempts[i] : script.attempts.back());
    };
    // An empty function counts as never stopped; calling it without this test would throw.
    o.stopped = [&] { return stopped && stopped(int(run.pauses.size())); };
    o.suffix = suffix;
    o.log = [&run](const QString& l) { run.log << l; };
    o.sleep = [&run](double s) { run.pauses.push_back(s); };
    run.result = StartSeq::run(o);
    return run;
}

// Counts lines that contain the text, so a line that has it twice still counts once.
int countContaining(const QStringList& log, const QString& part) {
    int n = 0;
    for (const auto& l : log) n += l.contains(part) ? 1 : 0;
    return n;
}

}  // namespace

// Most slots come in pairs: the _data slot fills a table and its partner runs once per row. No
// sound server is needed, as the steps are scripted.
class TestStartSeq : public QObject {
    Q_OBJECT

private slots:
    void attempts_data() {
        QTest::addColumn<std::vector<Attempt>>("attempts");
        QTest::addColumn<StartSeq::Result>("expect");
        QTest::addColumn<std::vector<double>>("pauses");
        // The number of log lines announcing a new engine. There is one per failed attempt, the
        // last included: three failures give 3 lines but only 2 pauses.
        QTest::addColumn<int>("renewLines");

        Attempt ok;
        Attempt startFails = ok;
        startFails.startFails = "engine.start 失敗 X";
        Attempt tapFails = ok;
        tapFails.tapFails = "installTap 丟出例外 E：busy";
        Attempt readFails = ok;
        readFails.readFails = "boom";
        Attempt zeroRateTwoCh = ok;
        // Just one half of the format is zero. The sequence has to treat this as a bad format
        // worth retrying, not as a missing device that ends it.
        zeroRateTwoCh.outRate = 0;
        zeroRateTwoCh.outCh = 2;

        QTest::newRow("first succeeds") << std::vector<Attempt>{ok} << StartSeq::Result{true, 1, "", false}
                                        << std::vector<double>{} << 0;
        QTest::newRow("start fails once, then succeeds")
            << std::vector<Attempt>{startFails, ok} << StartSeq::Result{true, 2, "", false} << std::vector<double>{0.4} << 1;
        QTest::newRow("tap fails twice, then succeeds")
            << std::vector<Attempt>{tapFails, tapFails, ok} << StartSeq::Result{true, 3, "", false}
            << std::vector<double>{0.4, 0.8} << 2;
        // One scripted attempt, played three times. The final error is a heading followed by the
        // step's own reason, so "engine.start 失敗" appears twice in it.
        QTest::newRow("every start fails")
            << std::vector<Attempt>{startFails} << StartSeq::Result{false, 3, "engine.start 失敗：engine.start 失敗 X", false}
            << std::vector<double>{0.4, 0.8} << 3;
        // The error text is put together from the step name, the domain, the code 3 and the
        // message given in readFormat.
        QTest::newRow("read fails every time")
            << std::vector<Attempt>{readFails}
            << StartSeq::Result{false, 3, "取 inputNode 格式 失敗 AudioEngineErrorDomain 3 boom", false}
            << std::vector<double>{0.4, 0.8} << 3;
        QTest::newRow("0 Hz 2 channels is invalid, not empty")
            << std::vector<Attempt>{zeroRateTwoCh} << StartSeq::Result{false, 3, "格式無效（0 Hz 2 聲道）", false}
            << std::vector<double>{0.4, 0.8} << 3;
    }
    void attempts() {
        QFETCH(std::vector<Attempt>, attempts);
        QFETCH(StartSeq::Result, expect);
        QFETCH(std::vector<double>, pauses);
        QFETCH(int, renewLines);
        Script script{attempts, 0, 0, {}};
        Run run = runWith(script, DeviceProbe{1, 1, false});
        QCOMPARE(run.result.ok, expect.ok);
        QCOMPARE(run.result.attempts, expect.attempts);
        QCOMPARE(run.result.error, expect.error);
        QCOMPARE(run.result.noInput, expect.noInput);
        QCOMPARE(run.pauses, pauses);
        QCOMPARE(countContaining(run.log, "，換新 engine"), renewLines);
        // A device probe is for formats that look empty. None of these rows has one, so it must
        // not be asked even when all attempts fail.
        QCOMPARE(run.probes, 0);
        // Every failed attempt was torn down before the next; a success is left running.
        QCOMPARE(script.teardowns, expect.ok ? expect.attempts - 1 : expect.attempts);
        // The summary line is written once, after the last attempt, and not at all when some
        // attempt succeeds.
        QCOMPARE(run.log.filter("次都失敗").size(), expect.ok ? 0 : 1);
        QCOMPARE(countContaining(run.log, "次嘗試，格式"), expect.attempts);
        if (!attempts.front().readFails.isEmpty())
            QVERIFY(run.log.contains("收音：第 1 次嘗試，格式 0 Hz 0 聲道，讀取失敗：取 inputNode 格式 失敗 AudioEngineErrorDomain 3 boom"));
    }

    void earlyStop_data() {
        QTest::addColumn<double>("outRate");
        QTest::addColumn<int>("outCh");
        QTest::addColumn<double>("inRate");
        QTest::addColumn<int>("inCh");
        // The rows read as default input, device count and whether counting failed. For the
        // default, 1 is logged as 有, 0 as 無 and 2 as 未知.
        QTest::addColumn<DeviceProbe>("probe");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<QString>("line");
        // An empty output side stops the sequence whatever the probe says; here its answer only
        // fills in the log line.
        QTest::newRow("empty output, probe finds a device anyway")
            << 0.0 << 0 << 48000.0 << 1 << DeviceProbe{1, 2, false} << true
            << "收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 48000 Hz 1 聲道｜預設輸入=有｜輸入裝置數=2），不重試";
        QTest::newRow("empty output, 150 devices shows 99")
            << 0.0 << 0 << 0.0 << 0 << DeviceProbe{0, 150, false} << true
            << "收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=無｜輸入裝置數=99），不重試";
        // The count of 0 carries no meaning when counting failed, so the log says 未知 instead of 0.
        QTest::newRow("empty output, counting failed")
            << 0.0 << 0 << 0.0 << 0 << DeviceProbe{2, 0, true} << true
            << "收音：找不到輸入裝置（輸出端 0 Hz 0 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=未知｜輸入裝置數=未知），不重試";
        // An empty input side stops the sequence only when the probe confirms it: no default and a
        // count of 0 that really was counted. The two rows after this one each break one of these
        // conditions, and the attempt goes on.
        QTest::newRow("empty input, no device at all")
            << 44100.0 << 1 << 0.0 << 0 << DeviceProbe{0, 0, false} << true
            << "收音：找不到輸入裝置（輸出端 44100 Hz 1 聲道｜輸入端 0 Hz 0 聲道｜預設輸入=無｜輸入裝置數=0），不重試";
        QTest::newRow("empty input, but a default device exists")
            << 44100.0 << 1 << 0.0 << 0 << DeviceProbe{1, 1, false} << false << "";
        QTest::newRow("empty input, counting failed")
            << 44100.0 << 1 << 0.0 << 0 << DeviceProbe{0, 0, true} << false << "";
    }
    void earlyStop() {
        QFETCH(double, outRate);
        QFETCH(int, outCh);
        QFETCH(double, inRate);
        QFETCH(int, inCh);
        QFETCH(DeviceProbe, probe);
        QFETCH(bool, stops);
        QFETCH(QString, line);
        Attempt a;
        a.outRate = outRate;
        a.outCh = outCh;
        a.inRate = inRate;
        a.inCh = inCh;
        Script script{{a}, 0, 0, {}};
        Run run = runWith(script, probe, "（設定變更後）");
        // The probe is asked once, whether its answer stops the sequence or lets it continue.
        QCOMPARE(run.probes, 1);
        if (stops) {
            QCOMPARE(run.result, (StartSeq::Result{false, 1, "找不到麥克風", true}));
            QVERIFY(run.log.contains(line + "（設定變更後）"));
            QCOMPARE(script.teardowns, 1);
            QVERIFY(run.pauses.empty());
            // The decision falls between reading the format and installing the tap. The step still
            // gets its teardown, and there is no pause because nothing will be retried.
            QVERIFY(!script.calls.contains("tap"));
        } else {
            QCOMPARE(run.result, (StartSeq::Result{true, 1, "", false}));
            QVERIFY(script.calls.contains("start"));
        }
        for (const auto& l : run.log) QVERIFY2(l.endsWith("（設定變更後）"), qPrintable(l));
    }

    // Without a probe the empty output side is still enough to stop; the log then has to show both
    // device facts as unknown.
    void emptyOutputWithoutProbe() {
        Attempt a;
        a.outRate = 0;
        a.outCh = 0;
        Script script{{a}, 0, 0, {}};
        Run run = runWith(script, std::nullopt);
        QCOMPARE(run.result, (StartSeq::Result{false, 1, "找不到麥克風", true}));
        QVERIFY(run.log.last().contains("預設輸入=未知｜輸入裝置數=未知"));
    }

    void stopQuery_data() {
        QTest::addColumn<int>("stopAfterPauses");
        QTest::addColumn<int>("attempts");
        // With 0 the query is true from the start, so no engine is made and the result reports 0
        // attempts.
        QTest::newRow("stopped before the first attempt") << 0 << 0;
        QTest::newRow("stopped during the pause after attempt 1") << 1 << 1;
        QTest::newRow("stopped during the pause after attempt 2") << 2 << 2;
    }
    void stopQuery() {
        QFETCH(int, stopAfterPauses);
        QFETCH(int, attempts);
        Attempt bad;
        bad.startFails = "no";
        Script script{{bad}, 0, 0, {}};
        Run run = runWith(script, std::nullopt, {}, [stopAfterPauses](int pauses) { return pauses >= stopAfterPauses; });
        // The stop replaces the reason of the failed attempt: the error is "已停止", not "no", and it
        // is not reported as a missing input.
        QCOMPARE(run.result, (StartSeq::Result{false, attempts, "已停止", false}));
        QCOMPARE(script.made, attempts);
    }

    void runStepReasons() {
        QStringList log;
        auto sink = [&](const QString& l) { log << l; };
        QCOMPARE(StartSeq::runStep("quick", [] { return Status(); }, sink), std::optional<QString>());
        QVERIFY(log.isEmpty());

        // The returned reason is bare. The logged line adds the "收音：" prefix and the time used, so
        // callers can build the reason into their own text.
        auto err = StartSeq::runStep("engine.start", [] { return Status(Error("AudioEngineErrorDomain", 3, "stream failed")); }, sink);
        QCOMPARE(err, std::optional<QString>("engine.start 失敗 AudioEngineErrorDomain 3 stream failed"));
        QVERIFY(log.last().startsWith("收音：engine.start 失敗 AudioEngineErrorDomain 3 stream failed（用了 "));
        QVERIFY(log.last().endsWith(" 毫秒）"));

        // An error made by AudioError::raised comes back as a value but is worded as an exception,
        // with its name and reason.
        auto exc = StartSeq::runStep("installTap", []() -> Status { return AudioError::raised("TapAlreadyInstalled", "bus 0 already has a tap"); }, sink);
        QCOMPARE(exc, std::optional<QString>("installTap 丟出例外 TapAlreadyInstalled：bus 0 already has a tap"));

        // An empty reason is shown as "?", so the line does not end in a bare colon.
        auto bare = StartSeq::runStep("x", []() -> Status { return AudioError::raised("Odd", ""); }, sink);
        QCOMPARE(bare, std::optional<QString>("x 丟出例外 Odd：?"));

        // A thrown int carries no message, so only the beginning of the text is checked; the
        // std::runtime_error below must also end with its what().
        auto other = StartSeq::runStep("y", []() -> Status { throw 42; }, sink);
        QVERIFY(other && other->startsWith("y 丟出例外 "));
        auto library = StartSeq::runStep("z", []() -> Status { throw std::runtime_error("bad"); }, sink);
        QVERIFY(library && library->startsWith("z 丟出例外 ") && library->endsWith("：bad"));
        // One line for each of the five failures; the quick success at the top added none.
        QCOMPARE(log.size(), 5);
    }

    // The step's time comes from the injected clock: two readings as absolute seconds, whose plain
    // difference is a hair under the whole milliseconds they stand for.
    void runStepTiming_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("message");  // empty: the step succeeds
        QTest::addColumn<QStringList>("lines");
        // The difference is about 599.9999 ms and must be shown as 600, so cutting off the
        // fraction would be wrong. The 499 ms row, 499.999 ms, must stay below 500, so rounding to
        // the nearest would be wrong too. Doubles of this size are about 0.00012 ms apart, and the
        // tolerance has to lie between those two cases.
        QTest::newRow("600 ms, slow") << 818692800.0 << 818692800.5999999 << QString()
                                      << QStringList{"收音：engine.start 用了 600 毫秒（偏慢）"};
        // Exactly 500 ms already counts as slow.
        QTest::newRow("500 ms, slow") << 818692800.123 << 818692800.623 << QString()
                                      << QStringList{"收音：engine.start 用了 500 毫秒（偏慢）"};
        QTest::newRow("499 ms, quiet") << 818692800.0 << 818692800.499999 << QString() << QStringList();
        // A failure carries its time in the same line, so even at 600 ms there is no separate line
        // about being slow.
        QTest::newRow("failure, 600 ms") << 818692800.0 << 818692800.5999999 << "stream failed"
                                         << QStringList{"收音：engine.start 失敗 AudioEngineErrorDomain 3 stream failed（用了 600 毫秒）"};
        // The reason is foreign text and must come out unchanged. Filling a template with chained
        // arg() calls would replace the %1 inside it with the time.
        QTest::newRow("placeholders in the reason") << 818692800.0 << 818692800.25 << "bad %1 device %2 %9"
                                                    << QStringList{"收音：engine.start 失敗 AudioEngineErrorDomain 3 bad %1 device %2 %9（用了 250 毫秒）"};
    }
    void runStepTiming() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, message);
        QFETCH(QStringList, lines);
        QStringList log;
        // Each clock call takes one reading. The list being empty afterwards shows that the step
        // read the clock twice, before and after.
        QList<double> readings{start, end};
        StartSeq::runStep("engine.start",
                          [&] { return message.isEmpty() ? Status() : Status(Error("AudioEngineErrorDomain", 3, message)); },
                          [&](const QString& l) { log << l; }, [&] { return readings.takeFirst(); });
        QVERIFY(readings.isEmpty());
        QCOMPARE(log, lines);
    }
};

SHUOJIAN_TEST_MAIN(TestStartSeq)
#include "test_start_seq.moc"
