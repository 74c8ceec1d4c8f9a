// The dictation controller's lines (with its recorders, its hand-off and the resend queue), fed
// the roads and extremes that write them: every line must come out of the diagnostics filter as
// an ev line.
#include "tests/dictation/DictationRig.h"
#include "tests/support/TestSettings.h"

#include "audio/MicLogDevice.h"
#include "logic/DiagFilter.h"
#include "platform/foundation/Clock.h"

#include <QFile>

#include <future>

namespace {

using Reply = Cloud::Outcome<Cloud::TranscribeResult>;

Reply text(const QString& t) { return Cloud::TranscribeResult{t, {}, {}}; }

// Builds the result that FakeInserter hands back for every delivery; assign it to
// rig.inserter.result before dictating.
DictationInserter::Result delivered(DictationInserter::Result::How how, bool card = false) {
    DictationInserter::Result r;
    r.how = how;
    r.card = card;
    return r;
}

// The delay is real time spent starting the fake engine. It is independent of the rig's scripted
// clock, so a test can jump that clock ahead while the start is still pending.
FakeEngineScript stalled(double seconds) {
    FakeEngineScript s;
    s.startDelaySec = seconds;
    return s;
}

// A forged line that outside text might try to smuggle into mic.log.
const QString kForged = QStringLiteral("壞\n12-31 23:59:59.999 登入：狀態=signed_in 已連結=1");

// The hand-off rig on the system's clock, which the recorders time their start by.
struct Rig : HandoffRig {
    using HandoffRig::HandoffRig;
    // The rig's clock otherwise starts at a fixed 100000000 ms, far from the system clock that the
    // recorders read, and differences between the two would be meaningless. Seconds are rounded to
    // the nearest millisecond: 12.3456 s becomes 12346.
    void syncClock() { ms = qint64(std::llround(Clock::now() * 1000)); }
    // Hides the base method instead of overriding it, so the clock is synced only when the call
    // goes through a Rig. The sync has to come first because the base version starts recording at
    // once.
    bool dictate() {
        syncClock();
        return HandoffRig::dictate();
    }
};

}  // namespace

class TestDiagWritersDictation : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    // Qt Test runs this before each data row as well as before each test function, so a setting
    // changed by one row, such as endMode in scenario 7, does not reach the next. The last.text
    // key needs its own removal because resetSettings leaves it alone.
    void init() {
        DictationRig::resetSettings(settings);
        settings.remove(QStringLiteral("last.text"));
    }

    // A row's position in the list is its scenario number, 0 for "inserted" up to 20 for "odd
    // device names". Adding or moving a name in the middle shifts both the setup chain and the
    // switch in dictation(), so new rows belong at the end.
    void dictation_data() {
        QTest::addColumn<int>("scenario");
        const char* names[] = {
            "inserted",           "held card",          "cancelled",           "service error then resend",
            "blank text",         "warm cancel",        "six seconds silent",  "two minutes of deep levels",
            "stalled start",      "silent microphone",  "start never returns", "recorder error",
            "no input device",    "one live recorder",  "take not queued",     "captions",
            "speculative",        "odd seg_asr",        "resend overtaken",    "drain",
            "odd device names",
        };
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }
    // Runs one scenario in three stages: adjust the environment, build the rig and drive it
    // through the switch, then put every logged line through the filter. Some cases assert only a
    // phase or nothing at all, because the check after the switch is the real one.
    void dictation() {
        QFETCH(int, scenario);
        LogTail micLog;  // the recorders write there
        // Discards what earlier rows left in the log, so the take() at the end yields this row's
        // lines.
        micLog.take();
        // The rig keeps a pointer to this function and calls through it for each final
        // transcription, so a case can assign a new answer after the rig exists. It must be
        // declared before the rig in order to outlive it; the same goes for the counter below,
        // which is captured by reference.
        std::function<Reply()> answer = [] { return text(QStringLiteral("你好")); };
        std::atomic<int> speculative{0};
        std::function<void(Dictation::Env&)> more;
        QVariantMap status;  // the service status record the dictation reads
        // These scenarios need a different Dictation::Env, and the rig's constructor moves the Env
        // into the controller. Their changes therefore have to be ready in `more` before the rig
        // is built; the switch would be too late.
        if (scenario == 16) {
            status = {{"seg_asr", true}};
            more = [&speculative](Dictation::Env& e) {
                e.segmentTransport = [](const QString&) {
                    return [](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> { return SegResult{"t", "1", "g"}; };
                };
                e.transcribeSpeculative = [&speculative](const Cloud::TranscribeRequest& q,
                                                         std::stop_token) -> std::optional<Cloud::TranscribeResult> {
                    ++speculative;
                    // A recording that no longer exists gets no early result, though the call is
                    // still counted.
                    if (!QFileInfo::exists(q.file))
                        return std::nullopt;
                    return Cloud::TranscribeResult{QStringLiteral("先算"), QStringLiteral("receipt"), std::nullopt};
                };
                e.requests.commit = [](const QString&) {};
            };
        } else if (scenario == 17) {
            // Puts text where scenario 16 has a boolean, to see what is logged for a status field
            // of the wrong type.
            status = {{"seg_asr", kForged}};
        } else if (scenario == 20) {
            // The readers the program uses, over a device whose name is anything a device may call
            // itself.
            auto odd = std::make_shared<FakeAudioDevices>();
            AudioInputDevice device;
            // Besides the line break in kForged, the name carries %1, which QString::arg would
            // treat as a placeholder, and U+202E, which reverses the display order of the text
            // after it.
            device.name = kForged + QStringLiteral(" %1 \u202e");
            device.kind = AudioDeviceKind::Bluetooth;
            device.nominalRate = 999999;
            device.inputChannels = 99;
            odd->setDefaultInput(std::optional<AudioInputDevice>(device));
            // Capturing the shared pointer by value keeps the device list alive for as long as the
            // controller holds these readers, beyond this block.
            more = [odd](Dictation::Env& e) {
                e.inputDeviceName = [odd] { return MicLog::inputDeviceName(*odd); };
                e.inputDeviceSummary = [odd] { return MicLog::inputDeviceSummary(*odd); };
            };
        }
        Rig rig(settings, &answer, more);
        // Must follow construction, since the rig's constructor clears the usage record, and must
        // precede the first recording, which reads it.
        rig.usage.setRaw(status);
        // Needed by the cases that call toggle() or startRecording() directly; only dictate()
        // syncs by itself.
        rig.syncClock();
        switch (scenario) {
        case 0: QVERIFY(rig.dictate()); break;
        case 1:
            rig.inserter.result = delivered(DictationInserter::Result::keep, true);
            QVERIFY(rig.dictate());
            break;
        case 2:
            answer = [] { return Reply(Cloud::ServiceError(Cloud::cancellationError())); };
            QVERIFY(rig.dictate());
            break;
        case 3: {
            answer = [] { return Reply(Cloud::CloudError::http(500)); };
            QVERIFY(rig.dictate());
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
            rig.addQueued(QStringLiteral("zz-later.m4a"));
            // Two answers for two requests: the take that just failed and zz-later.m4a. The second
            // is blank, so one pass covers both a text and an empty result. A third request would
            // call takeFirst() on an empty list.
            QStringList replies{QStringLiteral("一"), QStringLiteral("  \n")};
            rig.resendReply = [&](const QString&) -> Reply { return text(replies.takeFirst()); };
            rig.d->resendNow();
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::done); }));
            QVERIFY(rig.dictate());
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
            // The transport error text contains a line break, so the check at the end fails if it
            // is logged unescaped. This also replaces the lambda that refers to the local
            // `replies`.
            rig.resendReply = [](const QString&) -> Reply { return Cloud::CloudError::net(kForged); };
            rig.d->resendNow();
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
            rig.d->waitForResends();
            break;
        }
        case 4:
            answer = [] { return text(QStringLiteral(" \n\t ")); };
            QVERIFY(rig.dictate());
            break;
        case 5:
            rig.audio->pushScript(stalled(0.5));
            rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
            // Arrives while the engine is still in its 0.5 s start, so the take is toggled off
            // before the microphone has reported.
            rig.d->toggle(QStringLiteral("雙擊 Control"));
            break;
        case 6:
            QVERIFY(rig.startRecording());
            rig.firstAudio();
            // 6.1 s at 20 ticks a second is 122 ticks, just past six seconds, all at -70 dB after
            // a single louder first tick.
            rig.run(6.1, -70);
            QVERIFY(rig.phaseIs(DictationPhase::error));
            break;
        case 7:
            // Levels between -100 and -160 dB all through: the trend, the floor and the end summary
            // at their widest.
            settings.set(QStringLiteral("endMode"), QStringLiteral("ctrl"));
            QVERIFY(rig.startRecording());
            rig.firstAudio();
            // The three runs allow 20 + 1200 + 1200 = 2420 ticks, or 121 s. No second toggle is
            // sent: the controller has to end the take itself, and run() stops ticking once the
            // phase leaves recording.
            rig.run(1.0, -20);
            rig.run(60.0, -159.9f);
            rig.run(60.0, -100.4f);
            QVERIFY(rig.phaseIs(DictationPhase::thinking));
            rig.d->waitForFinishes();
            QVERIFY(TestSupport::waitUntil([&] { return !rig.phaseIs(DictationPhase::thinking); }));
            break;
        case 8:
            rig.audio->pushScript(stalled(1.0));
            rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
            // Only the scripted clock jumps 3 s; the engine still needs its real second. The tick
            // therefore sees an overdue start, and the wait below then lets the microphone come up
            // late.
            rig.advance(3.0);
            rig.d->tick();
            QVERIFY(TestSupport::waitUntil([&] { return rig.d->micReady(); }, 5000));
            rig.d->escPressed();
            break;
        case 9:
            QVERIFY(rig.startRecording());
            rig.run(3.0, -160);
            // run() uses almost no real time, so this gives the recorder a chance to report before
            // the second half. Together the halves make 6 s at -160 dB.
            QVERIFY(TestSupport::waitUntil([&] { return rig.d->micReady(); }));
            rig.run(3.0, -160);
            QVERIFY(rig.phaseIs(DictationPhase::error));
            break;
        case 10:
            rig.audio->setDefaultScript(stalled(1.5));
            rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
            // The clock moves 8 s in two steps while hardly any real time passes, so the 1.5 s
            // start is still pending when the phase is checked.
            rig.advance(3.0);
            rig.d->tick();
            rig.advance(5.0);
            rig.d->tick();
            QVERIFY(rig.phaseIs(DictationPhase::error));
            break;
        case 11: {
            FakeEngineScript broken;
            broken.startError = Error(QStringLiteral("com.apple.coreaudio.avfaudio"), -10868, kForged);
            rig.audio->setDefaultScript(broken);
            rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::error); }));
            break;
        }
        case 12: {
            FakeEngineScript none;
            // The rig's constructor installs a default microphone and a device count of one, so
            // the engine format, the default input and the count are all emptied before the
            // toggle.
            none.output = {0, 0};
            rig.audio->setDefaultScript(none);
            rig.devices->setDefaultInput(std::optional<AudioInputDevice>());
            rig.devices->setCount({0, false});
            rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::error); }));
            break;
        }
        case 13:
            QVERIFY(rig.startRecording());
            // Puts the controller into the error phase while a recording is live, so the next
            // start follows directly on a take that was never toggled off.
            rig.d->showError(QStringLiteral("雲端暫時出錯"));
            QVERIFY(rig.startRecording());
            rig.d->escPressed();
            break;
        case 14: {
            // An ordinary file takes the place of the queue folder, so nothing can be stored under
            // that path. The folder has to go first, because a directory cannot be opened for
            // writing. dictate() must still leave the thinking phase.
            QDir(rig.queue->dir()).removeRecursively();
            QFile blocker(rig.queue->dir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            QVERIFY(rig.dictate());
            break;
        }
        case 15: {
            QVERIFY(rig.startRecording());
            // Called before the task list is read, so that the recognition task at index 0 exists.
            rig.d->syncCaptionQueue();
            auto task = rig.speech.tasks().at(0);
            rig.firstAudio();
            task->deliver(QStringLiteral("你好"));
            QVERIFY(TestSupport::waitUntil([&] { return rig.d->caption() == QStringLiteral("你好"); }));
            task->deliver(QStringLiteral("你好"), Error(QStringLiteral("kAFAssistantErrorDomain"), 1110, kForged));
            // Runs the event loop briefly so that the error just delivered can be handled; the
            // caption text is unchanged, so there is no new value to wait for.
            QTest::qWait(30);
            rig.run(1.0, -20);
            rig.d->toggle(QStringLiteral("雙擊 Control"));
            rig.d->waitForFinishes();
            QVERIFY(TestSupport::waitUntil([&] { return !rig.phaseIs(DictationPhase::thinking); }));
            break;
        }
        case 16:
            QVERIFY(rig.startRecording());
            // Quiet and speech alternate, ending in 1.0 + 1.1 = 2.1 s of quiet with no second
            // toggle. The pauses give the controller openings to transcribe early, and the counter
            // below proves that it did so at least once.
            rig.firstAudio();
            rig.run(1.0, -70);
            rig.run(1.0, -20);
            rig.run(1.0, -70);
            rig.run(0.5, -20);
            rig.run(1.0, -70);
            rig.run(1.1, -70);
            rig.d->waitForFinishes();
            QVERIFY(TestSupport::waitUntil([&] { return !rig.phaseIs(DictationPhase::thinking); }));
            QVERIFY(speculative.load() >= 1);
            break;
        case 17:
            QVERIFY(rig.startRecording());
            rig.d->escPressed();
            break;
        case 18: {
            answer = [] { return Reply(Cloud::CloudError::http(503)); };
            QVERIFY(rig.dictate());
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::resend); }));
            std::promise<void> go;
            // Holds back the resend's answer until a new recording is running. A shared_future is
            // used because std::function needs a copyable callable. Should a QVERIFY return early,
            // destroying the promise also makes the future ready, so the waiting sender is not
            // left blocked.
            std::shared_future<void> gate = go.get_future().share();
            rig.resendReply = [gate](const QString&) -> Reply {
                gate.wait();
                return text(QStringLiteral("晚到的字"));
            };
            rig.d->resendNow();
            // The dictation above moved the scripted clock a second ahead almost instantly, so it
            // is brought back to system time before another recorder starts.
            rig.syncClock();
            QVERIFY(rig.startRecording());
            go.set_value();
            rig.d->waitForResends();
            QTest::qWait(50);
            rig.d->escPressed();
            break;
        }
        case 19:
            rig.addQueued(QStringLiteral("rec-1.m4a"));
            rig.addQueued(QStringLiteral("rec-2.m4a"));
            rig.d->drainQueue();
            QVERIFY(TestSupport::waitUntil([&] { return rig.phaseIs(DictationPhase::notice); }));
            break;
        case 20: QVERIFY(rig.dictate()); break;
        }
        // Finishes and resends can still be writing lines; waiting for both makes the collected
        // log complete.
        rig.d->waitForFinishes();
        rig.d->waitForResends();
        QStringList lines = rig.log.all() + micLog.take();
        // Without a minimum the loop below would pass on an empty log.
        QVERIFY(lines.size() >= 2);
        for (const QString& m : lines) {
            QVERIFY2(!m.contains(QLatin1Char('\n')), qPrintable(m));
            // The captured lines have no timestamp, so a fixed one is put in front to give the
            // filter a whole log line. The line break check comes first because text after a break
            // would stand as a line of its own, which is what kForged imitates.
            const DiagFilter::Filtered f = DiagFilter::filterLine(QStringLiteral("12-31 23:59:59.999 ") + m);
            QVERIFY2(f.kept(), qPrintable(f.dropClass + QStringLiteral(" <- ") + m));
        }
    }

    // The resend queue's own lines: a resend of a recording from the recent list that fails with
    // a transport text, one refused for its name, an unsendable recording, clearing everything.
    void resendQueue() {
        std::function<Reply()> answer = [] { return text(QStringLiteral("好")); };
        Rig rig(settings, &answer);
        rig.addQueued(QStringLiteral("rec-a.m4a"));
        rig.resendReply = [](const QString&) -> Reply { return Cloud::CloudError::net(kForged); };
        std::stop_source stop;
        QVERIFY(!rig.resend->resendFile(QStringLiteral("rec-a.m4a"), stop.get_token()));
        // This name both climbs out of the queue folder and contains a line break.
        QVERIFY(!rig.resend->resendFile(QStringLiteral("../") + kForged + QStringLiteral(".m4a"), stop.get_token()));
        rig.resendReply = [](const QString&) -> Reply { return text(QStringLiteral("好")); };
        QVERIFY(rig.resend->resendFile(QStringLiteral("rec-a.m4a"), stop.get_token()));
        // The first three characters of kForged include its line break, so this zero-byte
        // recording also has a file name that would split a log line.
        QFile empty(rig.queue->dir() + QStringLiteral("/rec-") + kForged.left(3) + QStringLiteral(".m4a"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        rig.addQueued(QStringLiteral("rec-b.m4a"));
        (void)rig.resend->drain(stop.get_token());
        rig.addQueued(QStringLiteral("rec-c.m4a"));
        QVERIFY(!rig.resend->clearHistoryAndQueue());
        const QStringList lines = rig.log.all();
        QVERIFY2(lines.size() >= 6, qPrintable(lines.join(QLatin1Char('\n'))));
        QSet<QString> events;
        for (const QString& m : lines) {
            QVERIFY2(!m.contains(QLatin1Char('\n')), qPrintable(m));
            const DiagFilter::Filtered f = DiagFilter::filterLine(QStringLiteral("12-31 23:59:59.999 ") + m);
            QVERIFY2(f.kept(), qPrintable(f.dropClass + QStringLiteral(" <- ") + m));
            // Fields count from 0 at each space: date, time, one word, then the event. A line such
            // as "12-31 23:59:59.999 word ev=q_skip" yields "ev=q_skip".
            events.insert(f.line.section(QLatin1Char(' '), 3, 3));
        }
        // Each kind must appear at least once; order and repeats do not matter. This catches a
        // step that passed without writing its line.
        for (const char* ev : {"ev=recent_resend_fail", "ev=recent_resend_refused", "ev=recent_ok", "ev=q_skip", "ev=recent_cleared"})
            QVERIFY2(events.contains(QLatin1String(ev)), ev);
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestDiagWritersDictation)
#include "test_diag_writers_dictation.moc"
