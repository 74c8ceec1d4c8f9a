// The recorder over the scripted engine: starting (attempts, back-off, no input device, stop
// before and during the start), the take and its backup, the first-buffer watchdog, and
// configuration changes (reuse, rebuild, too many).
#include "tests/support/LogCapture.h"
#include "audio/ActiveTakes.h"
#include "audio/Recorder.h"
#include "platform/audio/FakeAudioDevices.h"
#include "platform/audio/FakeAudioEngine.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <mutex>

namespace {

// A recorder wired to a scripted engine system and fake devices. The hooks write to log and pauses
// through this object, so rec is declared last: members are destroyed in reverse order, and this
// handle on the recorder goes before what its hooks use. For the same reason a Rig must not be
// copied or moved while its recorder is in use.
struct Rig {
    std::shared_ptr<FakeAudioSystem> sys = FakeAudioSystem::create();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    LogSink log;
    std::vector<double> pauses;
    std::shared_ptr<Recorder> rec;

    // The defaults describe a machine where recording works: one input device, which is also the
    // default input. Tests change the scripts or the devices before record() to make it fail.
    // Without a recId the take gets no backup.
    explicit Rig(std::optional<QString> recId = std::nullopt) {
        rec = Recorder::create(sys->factory(), devices);
        rec->setLog(log.fn());
        rec->setBackoffSleep([this](double s) { pauses.push_back(s); });
        rec->setHotAt(Clock::now());
        rec->setRecId(std::move(recId));
        AudioInputDevice mic;
        mic.name = "Mic";
        devices->setDefaultInput(std::optional<AudioInputDevice>(mic));
        devices->setCount({1, false});
    }
    // Injects buffers of 1024 frames holding a 250 Hz sine of amplitude 0.4, the same on each
    // channel, interleaved. The offset carries the sine's phase from one call to the next; with
    // null each call starts at frame 0. A failed QVERIFY leaves only this helper, so the calling
    // test still runs on, already marked as failed.
    void feed(int buffers, AudioFormat f, qint64* offset = nullptr) {
        std::vector<float> buf(size_t(1024 * f.channels));
        qint64 at = offset ? *offset : 0;
        for (int b = 0; b < buffers; ++b) {
            for (int i = 0; i < 1024; ++i)
                for (int c = 0; c < f.channels; ++c)
                    buf[size_t(i * f.channels + c)] = 0.4f * float(std::sin(2 * M_PI * 250 * double(at + i) / f.sampleRate));
            QVERIFY(sys->inject(buf.data(), 1024, f));
            at += 1024;
        }
        if (offset) *offset = at;
    }
    // An empty block run synchronously on the recorder's queue returns once the blocks queued
    // ahead of it have run. Call it after stop() or a posted configuration change, before checking
    // the effects.
    void settle() { rec->queue()->sync([] {}); }
    QStringList callsSince(int from) { return sys->calls().mid(from); }
};

// Tests share this folder and leave takes in it, so compare a count from before with one from
// after; the number itself means nothing.
int takesInTemp() {
    return QDir(Paths::privateTempFolder()).entryList({"rec-*.m4a"}, QDir::Files).size();
}

}  // namespace

// Each test builds its own Rig, but the temp folder, the backup folder and the ActiveTakes set are
// shared by the whole process. A test that gives a take id therefore needs one of its own.
class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    void recordsTakeAndBackup() {
        Rig rig(QString("take01abc"));
        qint64 sinkSamples = 0;
        auto held = std::make_shared<int>(0);  // what a sink holds (the program's: the segment session)
        const std::weak_ptr<int> heldByTheSink = held;
        rig.rec->addSink([&sinkSamples, held](const float*, qint64 n) { sinkSamples += n; });
        // From here the sink's lambda owns the only strong reference, so the weak pointer expires
        // exactly when the recorder lets go of the sink.
        held.reset();
        auto url = rig.rec->record();
        QVERIFY2(url.ok(), qPrintable(url.ok() ? QString() : url.error().describe()));
        QCOMPARE(QFileInfo(url.value()).absolutePath(), QFileInfo(Paths::privateTempFolder()).absoluteFilePath());
        QVERIFY(QFileInfo(url.value()).fileName().startsWith("rec-"));
        QCOMPARE(rig.rec->url(), std::optional<QString>(url.value()));
        QVERIFY(ActiveTakes::contains("take01abc"));
        const QString backup = Recorder::backupPath("take01abc");
        QVERIFY(QFile::exists(backup));
        QCOMPARE(TestSupport::fileMode(Recorder::backupFolder()), 0700);
        // The whole list is compared because the order matters: the format is read before the tap
        // is installed, and the tap is in place before the engine starts, so the first buffers
        // have somewhere to go.
        QCOMPARE(rig.sys->calls(), (QStringList{"new 1", "format 1", "installTap 1 1024", "start 1"}));
        QVERIFY(rig.log.count("收音：格式 輸出端 48000 Hz 1 聲道｜輸入端 48000 Hz 1 聲道（取 inputNode 用了 ") == 1);
        QVERIFY(rig.log.count("收音：engine.start 開始") == 1);
        QVERIFY(rig.log.count("收音：engine 啟動共 ") == 1);
        // Before any buffer arrives the level sits at its floor of -160 dB.
        QCOMPARE(rig.rec->level(), -160.0f);

        // The engine reported one channel at the start, yet these buffers have two: the recorder
        // has to go by the format that comes with each buffer. 150 x 1024 / 48000 gives the 3.2 s.
        rig.feed(150, {48000, 2});  // 3.2 s
        QVERIFY(rig.rec->firstAudio() > 0);
        QCOMPARE(rig.log.count("收音：第一筆 buffer（熱鍵後 "), 1);
        // A sine of amplitude 0.4 has an RMS of 0.4 / sqrt(2) = 0.283, which is about -11 dB,
        // inside the window.
        QVERIFY(rig.rec->level() > -12 && rig.rec->level() < -9);
        // Sink samples equal core frames although the input was stereo, so a sink gets one sample
        // per frame, already mixed down.
        QCOMPARE(sinkSamples, rig.rec->core()->frames());

        rig.rec->stop();
        rig.settle();
        // Stopped, the recorder (kept until the next dictation) holds nothing its sinks held.
        QVERIFY(heldByTheSink.expired());
        // Only the deletion has a fixed place, as the last call. Removing the tap and stopping the
        // engine must both happen, in either order as far as this test goes.
        QVERIFY(rig.sys->calls().endsWith("delete 1"));
        QVERIFY(rig.sys->calls().contains("removeTap 1"));
        QVERIFY(rig.sys->calls().contains("stop 1"));
        QCOMPARE(rig.sys->liveEngines(), 0);
        auto info = probeAudioFile(url.value());
        QVERIFY(info.ok());
        // The 2 ms tolerance is far below one 1024-frame buffer (21.3 ms at 48 kHz), so a single
        // lost or padded buffer would fail here.
        QVERIFY(std::abs(info.value().durationSec - 150 * 1024 / 48000.0) < 0.002);
        QCOMPARE(TestSupport::fileMode(url.value()), 0600);
        // The backup is finished and stays for the dictation to discard.
        auto caf = readCaf(backup);
        QVERIFY(caf.ok());
        QCOMPARE(caf.value().frames(), rig.rec->core()->frames());
        // Stopped is final.
        auto again = rig.rec->record();
        QVERIFY(!again.ok());
        QCOMPARE(again.error().code, qint64(Recorder::AlreadyStopped));
        ActiveTakes::remove("take01abc");
    }

    void stopBeforeRecord() {
        Rig rig(QString("early01"));
        const int before = takesInTemp();
        // With the stop flag already set, record() has to refuse before it makes anything: no take
        // file, no engine, no registered id. No attempt ran either, so there is no error detail.
        rig.rec->stop();
        auto r = rig.rec->record();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().domain, QString("rec"));
        QCOMPARE(r.error().code, qint64(-2));
        QCOMPARE(r.error().message, QString("麥克風開不起來"));
        QCOMPARE(rig.rec->lastErrorDetail(), std::optional<QString>());
        QCOMPARE(takesInTemp(), before);
        QCOMPARE(rig.sys->enginesMade(), 0);
        QVERIFY(!ActiveTakes::contains("early01"));
        QVERIFY(!rig.rec->url());
    }

    // Each row scripts a number of failing engines in a row. The limit is three attempts, so one
    // or two failures still end in success and the third is final. A pause follows a failure only
    // when another attempt is left, which is why two and three failures expect the same pauses.
    void startFailures_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<std::vector<double>>("pauses");
        QTest::addColumn<QString>("detail");
        QTest::newRow("one failed start") << 1 << false << true << std::vector<double>{0.4} << QString();
        QTest::newRow("two failed starts") << 2 << false << true << std::vector<double>{0.4, 0.8} << QString();
        // The detail is nested: the failed step comes first, then the error's own description, so
        // "engine.start 失敗" appears twice. A raised exception gives a different inner part but
        // ends in the same result.
        QTest::newRow("three failed starts") << 3 << false << false << std::vector<double>{0.4, 0.8}
                                             << QString("engine.start 失敗：engine.start 失敗 AudioEngineErrorDomain 3 stream failed");
        QTest::newRow("three raised exceptions") << 3 << true << false << std::vector<double>{0.4, 0.8}
                                                 << QString("engine.start 失敗：engine.start 丟出例外 FakeStartException：engine would not start");
    }
    void startFailures() {
        QFETCH(int, failures);
        QFETCH(bool, throws);
        QFETCH(bool, ok);
        QFETCH(std::vector<double>, pauses);
        QFETCH(QString, detail);
        Rig rig;
        for (int i = 0; i < failures; ++i) {
            FakeEngineScript s;
            if (throws) s.startRaises = true;
            else s.startError = Error(AudioError::domain, AudioError::StreamFailed, "stream failed");
            // One script is queued for each engine that should fail; the engine made after them
            // falls back to the default script, which starts normally.
            rig.sys->pushScript(s);
        }
        auto r = rig.rec->record();
        QCOMPARE(r.ok(), ok);
        QCOMPARE(rig.pauses, pauses);
        // One failure makes 2 engines, two make 3, and three also make 3 because there is no
        // fourth attempt.
        QCOMPARE(rig.sys->enginesMade(), std::min(failures + 1, 3));
        // At most one engine at a time: each failed attempt was deleted before the next.
        QCOMPARE(rig.sys->liveEngines(), ok ? 1 : 0);
        // The line is written for each failure, the last one included, although no new engine
        // follows it.
        QCOMPARE(rig.log.count("，換新 engine"), failures);
        if (!ok) {
            QCOMPARE(r.error().code, qint64(Recorder::StartFailed));
            QCOMPARE(r.error().message, QString("麥克風開不起來"));
            QCOMPARE(rig.rec->lastErrorDetail(), std::optional<QString>(detail));
            QVERIFY(rig.log.count("收音：嘗試 3 次都失敗，放棄（" + detail + "）") == 1);
            // The take exists and is left to the dictation.
            QVERIFY(rig.rec->url() && QFile::exists(*rig.rec->url()));
        }
        rig.rec->stop();
        rig.settle();
        QCOMPARE(rig.sys->liveEngines(), 0);
    }

    void slowStartIsLogged() {
        Rig rig;
        FakeEngineScript slow;
        slow.startDelaySec = 0.55;
        rig.sys->pushScript(slow);
        QVERIFY(rig.rec->record().ok());
        // The prefix ends in the first digit of the measured time, so a 0.55 s delay can overshoot
        // a little and still match. Slowness is only reported: the start succeeds on its first
        // engine.
        QCOMPARE(rig.log.count("收音：engine.start 用了 5"), 2);  // the runner's slow line and the step's own
        QVERIFY(rig.log.find("（偏慢）").startsWith("收音：engine.start 用了 "));
        QCOMPARE(rig.sys->enginesMade(), 1);
        rig.rec->stop();
    }

    void stopDuringBackoff() {
        Rig rig;
        FakeEngineScript bad;
        bad.startError = Error(AudioError::domain, 3, "no");
        // A default script applies to each engine made, so a second attempt would fail as well;
        // the engine count below is what shows that none was made.
        rig.sys->setDefaultScript(bad);
        // This replaces the Rig's hook, so it has to record the pause itself. record() calls it
        // between two attempts, which puts the stop exactly there without a second thread. The
        // flag must be checked again after the pause: one engine, one pause, and the detail says
        // stopped instead of giving the start error.
        rig.rec->setBackoffSleep([&](double s) {
            rig.pauses.push_back(s);
            rig.rec->stop();  // from "another thread", during the pause
        });
        auto r = rig.rec->record();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, qint64(Recorder::StartFailed));
        QCOMPARE(rig.rec->lastErrorDetail(), std::optional<QString>("已停止"));
        QCOMPARE(rig.sys->enginesMade(), 1);
        QCOMPARE(rig.pauses, std::vector<double>{0.4});
    }

    void stopWhileTheCoreIsMade() {
        // stop() lands after record() checked the flag but before the core is published (here:
        // from the log line of a backup that cannot be made). The start gives up, and the take
        // is still finished rather than left open.
        const QString id = "racetake1";
        QVERIFY(QDir().mkpath(Recorder::backupPath(id)));  // a folder where the file should go
        Rig rig(id);
        // The recorder holds its log callback, so a strong pointer captured there would form a
        // cycle and keep the recorder alive for good.
        std::weak_ptr<Recorder> weak = rig.rec;
        rig.rec->setLog([&rig, weak](const QString& l) {
            rig.log.fn()(l);
            // The log line serves as the hook: it is written inside record(), after the first
            // check of the stop flag and before any engine exists.
            if (l.startsWith("旁寫備份：建不出檔案"))
                if (auto r = weak.lock()) r->stop();
        });
        auto r = rig.rec->record();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, qint64(Recorder::StartFailed));
        QCOMPARE(rig.rec->lastErrorDetail(), std::optional<QString>("已停止"));
        QCOMPARE(rig.sys->enginesMade(), 0);
        // The core had already opened the take when the stop came, so the path that gives up has
        // to close it too.
        QVERIFY(rig.rec->core()->isClosed());
        QFile take(*rig.rec->url());
        QVERIFY(take.open(QIODevice::ReadOnly));
        QVERIFY(take.readAll().contains("moov"));  // the index is written when the file is finished
        // The folder stands where a backup file belongs, so it is removed for later users of the
        // backup folder.
        QDir().rmdir(Recorder::backupPath(id));
        ActiveTakes::remove(id);
    }

    void noInputDevice() {
        Rig rig(QString("noinput1"));
        FakeEngineScript none;
        none.output = {0, 0};
        rig.sys->setDefaultScript(none);
        // A format of 0 Hz and 0 channels comes together with no default input and a device count
        // that was really obtained (false: the question did not fail). That combination is
        // reported as a missing microphone, which waiting cannot cure, so there is one engine and
        // no pause, unlike a failed start.
        rig.devices->setDefaultInput(std::optional<AudioInputDevice>());
        rig.devices->setCount({0, false});
        auto r = rig.rec->record();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().domain, QString("rec"));
        QCOMPARE(r.error().code, qint64(-3));
        QCOMPARE(r.error().message, QString("找不到麥克風，請接上或選擇輸入裝置"));
        QCOMPARE(rig.rec->lastErrorDetail(), std::optional<QString>("找不到麥克風"));
        QCOMPARE(rig.sys->enginesMade(), 1);  // no retry
        QVERIFY(rig.pauses.empty());
        QCOMPARE(rig.log.count("預設輸入=無｜輸入裝置數=0），不重試"), 1);
        // The devices are counted once, for the log line and the decision together.
        QCOMPARE(rig.devices->countCalls(), 1);
        // The take and the backup exist and stay: the dictation decides.
        QVERIFY(rig.rec->url() && QFile::exists(*rig.rec->url()));
        QVERIFY(QFile::exists(Recorder::backupPath("noinput1")));
        QVERIFY(ActiveTakes::contains("noinput1"));
        ActiveTakes::remove("noinput1");
    }

    void withoutTakeIdThereIsNoBackup() {
        // Other tests may leave ids and backup files behind, so the state is compared with what it
        // was before, not with empty.
        const auto before = ActiveTakes::snapshot();
        const int backups = QDir(Recorder::backupFolder()).entryList(QDir::Files).size();
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        QVERIFY(!rig.rec->core()->hasBackup());
        QCOMPARE(ActiveTakes::snapshot(), before);
        QCOMPARE(QDir(Recorder::backupFolder()).entryList(QDir::Files).size(), backups);
        rig.rec->stop();
    }

    void unsafeTakeIdGetsNoBackup() {
        // Used as a file name, this id would climb two levels out of the backup folder. It costs
        // the take its backup and its registration, but the recording itself must still start.
        Rig rig(QString("../../escape"));
        QVERIFY(rig.rec->record().ok());
        QVERIFY(!rig.rec->core()->hasBackup());
        QVERIFY(!ActiveTakes::contains("../../escape"));
        QVERIFY(!QFile::exists(Recorder::backupFolder() + "/../../escape.caf"));
        rig.rec->stop();
    }

    void sinksAddedAfterRecordAreNotCalled() {
        Rig rig;
        int early = 0, late = 0;
        rig.rec->addSink([&](const float*, qint64) { ++early; });
        QVERIFY(rig.rec->record().ok());
        // The set of sinks is fixed when record() runs. A sink added afterwards is accepted
        // without complaint but gets none of the five buffers, while the early one is called once
        // for each.
        rig.rec->addSink([&](const float*, qint64) { ++late; });
        rig.feed(5, {16000, 1});
        QCOMPARE(early, 5);
        QCOMPARE(late, 0);
        rig.rec->stop();
    }

    void firstBufferWatchdog() {
        // No audio: one line after 2 s. A rebuild after 0.5 s retires the first watchdog, so
        // still exactly one line (from the second start).
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        QTest::qWait(500);
        // The false limits the change to the engine now running, so the rebuilt one gets a valid
        // format and can start.
        rig.sys->setCurrentFormat({0, 0}, false);  // the live engine loses its format
        rig.sys->postConfigurationChange(true);
        rig.settle();
        QCOMPARE(rig.rec->generation(), 2);
        // Timeline from the first start: rebuild at 0.5 s, first watchdog due at 2 s, second at
        // about 2.5 s. Zero lines now and one line later shows that the first watchdog noticed the
        // new generation and kept silent.
        QTest::qWait(1500);  // past the first watchdog (2 s after the start), before the second
        QCOMPARE(rig.log.count("收音：2 秒內沒有收到任何音訊 buffer"), 0);
        QVERIFY(TestSupport::waitUntil([&] { return rig.log.count("收音：2 秒內沒有收到任何音訊 buffer") == 1; }, 3000));
        rig.rec->stop();

        Rig fed;
        QVERIFY(fed.rec->record().ok());
        fed.feed(3, {48000, 1});
        // Waits past the 2 s limit; settle() then lets a watchdog already on the queue finish
        // before the lines are counted.
        QTest::qWait(2300);
        fed.settle();
        QCOMPARE(fed.log.count("收音：2 秒內沒有收到任何音訊 buffer"), 0);
        fed.rec->stop();
    }

    // Each row lists the engine calls one change must cause. The tap is removed and the format
    // read again in all three. A valid format keeps the engine, which is started again only if the
    // change stopped it. An invalid format (0 Hz) deletes engine 1 before engine 2 is made, so two
    // are not alive at once, and then runs the full start sequence.
    void configurationChange_data() {
        QTest::addColumn<bool>("engineStops");
        QTest::addColumn<double>("newRate");
        QTest::addColumn<int>("newChannels");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("line");
        QTest::newRow("engine keeps running") << false << 48000.0 << 1
            << QStringList{"configurationChange", "removeTap 1", "format 1", "installTap 1 1024"}
            << "收音：收到 AVAudioEngineConfigurationChange 第 1 次 → 48000 Hz 1 聲道，沿用同一個 engine，處理 ";
        QTest::newRow("device switch stops the engine") << true << 44100.0 << 2
            << QStringList{"configurationChange", "removeTap 1", "format 1", "installTap 1 1024", "start 1"}
            << "收音：收到 AVAudioEngineConfigurationChange 第 1 次 → 44100 Hz 2 聲道，沿用同一個 engine，處理 ";
        QTest::newRow("format gone: rebuild") << true << 0.0 << 0
            << QStringList{"configurationChange", "removeTap 1", "format 1", "delete 1", "new 2", "format 2", "installTap 2 1024", "start 2"}
            << "收音：收到 AVAudioEngineConfigurationChange 第 1 次 → 0 Hz 0 聲道（無效），重建 engine，處理 ";
    }
    void configurationChange() {
        QFETCH(bool, engineStops);
        QFETCH(double, newRate);
        QFETCH(int, newChannels);
        QFETCH(QStringList, calls);
        QFETCH(QString, line);
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        qint64 at = 0;
        rig.feed(10, {48000, 1}, &at);
        const qint64 before = rig.rec->core()->frames();
        // Skips the calls of the first start, so that only those caused by the change are
        // compared.
        const int from = rig.sys->calls().size();
        rig.sys->setCurrentFormat({newRate, newChannels}, false);  // a rebuild gets 48 kHz mono again
        rig.sys->postConfigurationChange(engineStops);
        rig.settle();
        QStringList got = rig.sys->calls().mid(from);
        // Teardown entries are taken out, so the rows fix the order of the other calls only.
        got.removeAll("teardown");
        QCOMPARE(got, calls);
        QCOMPARE(rig.log.count(line), 1);
        QCOMPARE(rig.rec->cfgCount(), 1);
        if (newRate == 0) {
            QCOMPARE(rig.log.count("收音：設定變更第 1 次，新格式無效（0 Hz 0 聲道（無效））"), 1);
            QVERIFY(rig.log.all().contains("收音：第 1 次嘗試，格式 48000 Hz 1 聲道（設定變更後）"));  // the rebuild's sequence
        }
        // The same take goes on, in whatever format the device now has.
        const AudioFormat now = newRate > 0 ? AudioFormat{newRate, newChannels} : AudioFormat{48000, 1};
        qint64 at2 = 0;
        rig.feed(10, now, &at2);
        // More frames than before the change shows that the new buffers, in a different format in
        // the second row, went into the same core and the same take.
        QVERIFY(rig.rec->core()->frames() > before);
        rig.rec->stop();
        rig.settle();
        QCOMPARE(rig.sys->liveEngines(), 0);
    }

    void failedRebuildIsLogged() {
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        rig.sys->setCurrentFormat({0, 0});  // and every new engine too: no device any more
        rig.devices->setDefaultInput(std::optional<AudioInputDevice>());
        rig.devices->setCount({0, false});
        rig.sys->postConfigurationChange(true);
        rig.settle();
        // record() returned successfully long before, so no caller is left to take this error; the
        // log is the only place where the test can see it. The old engine is gone and no new one
        // or tap may remain.
        QCOMPARE(rig.log.count("收音：設定變更後重建失敗 找不到麥克風，請接上或選擇輸入裝置"), 1);
        QCOMPARE(rig.sys->liveEngines(), 0);
        QVERIFY(!rig.sys->hasLiveTap());
        rig.rec->stop();
    }

    void moreThanEightChanges() {
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        // Settling after each change has them handled one at a time, so each is counted and the
        // limit is reached at a known point.
        for (int i = 1; i <= 8; ++i) {
            rig.sys->postConfigurationChange(false);
            rig.settle();
        }
        QCOMPARE(rig.log.count("沿用同一個 engine"), 8);
        const int from = rig.sys->calls().size();
        rig.sys->postConfigurationChange(true);
        rig.settle();
        rig.sys->postConfigurationChange(false);
        rig.settle();
        // Changes past the eighth are still counted and logged, 8 + 2 = 10, but no longer acted
        // on.
        QCOMPARE(rig.rec->cfgCount(), 10);
        QCOMPARE(rig.log.count("收音：設定變更第 9 次，太多次不再處理"), 1);
        QCOMPARE(rig.log.count("收音：設定變更第 10 次，太多次不再處理"), 1);
        // Both entries come from posting the changes. The recorder adds none, not even a restart
        // after the ninth change, which stopped the engine.
        QCOMPARE(rig.sys->calls().mid(from), (QStringList{"configurationChange", "configurationChange"}));
        QCOMPARE(rig.log.count("AVAudioEngineConfigurationChange"), 8);
        QVERIFY(rig.rec->cfgMs() >= 0);
        rig.rec->stop();
    }

    void changesAfterStopDoNothing() {
        Rig rig;
        QVERIFY(rig.rec->record().ok());
        rig.rec->stop();
        rig.sys->postConfigurationChange(true);  // engine already gone after teardown
        rig.settle();
        // A change that arrives after stop() is not even counted, so the number keeps describing
        // the take itself.
        QCOMPARE(rig.rec->cfgCount(), 0);
    }
};

SHUOJIAN_TEST_MAIN(TestRecorder)
#include "test_recorder.moc"
