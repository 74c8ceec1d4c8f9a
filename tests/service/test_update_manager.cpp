// The update manager against the fake driver and a fake dictation phase: the start line, checks
// and their answers, the offer, the settings, and the relaunch held while a dictation is busy.
#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "platform/updater/FakeUpdaterDriver.h"
#include "platform/updater/LinuxUpdaterDriver.h"
#include "service/UpdateManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

namespace {
// The dictation's phases and its busy rule, as the dictation session reports them.
enum class Phase { idle, recording, thinking, done, resending, held, error, notice, resend };
// Tests set the phase by hand, and busy() works out its answer afresh on each call. Changing the
// phase therefore tells the manager nothing by itself: it learns of it when it calls its
// dictationBusy hook, or when the test calls setDictationBusy.
struct FakeDictation {
    Phase phase = Phase::idle;
    // Three of the nine phases count as busy. The tables of relaunchHeldUntilIdle (these three)
    // and relaunchNotHeld (the other six) cover the whole enum between them, so a new phase needs
    // a row in one of them.
    bool busy() const { return phase == Phase::recording || phase == Phase::thinking || phase == Phase::resending; }
};

// The hooks capture this, so a Rig must stay where it was built. The manager is the last member
// and is destroyed first, while the phase, log, counter and clock its hooks use still exist.
struct Rig {
    std::shared_ptr<FakeUpdaterDriver> driver = std::make_shared<FakeUpdaterDriver>();
    FakeDictation dictation;
    LogSink log;
    int activations = 0;
    // A fixed clock lets tests compare lastCheck() with an exact time instead of a range.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000);
    std::unique_ptr<UpdateManager> m;
    Rig() {
        UpdateManager::Hooks h;
        h.dictationBusy = [this] { return dictation.busy(); };
        h.activate = [this] { ++activations; };
        h.log = log.fn();
        h.now = [this] { return now; };
        m = std::make_unique<UpdateManager>(driver, h);
    }
    // Lets the answers that hop to the main thread arrive.
    static void settle() { QCoreApplication::processEvents(); QTest::qWait(10); }
};
}  // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template. The test tables carry Phase values in their columns.
Q_DECLARE_METATYPE(Phase)

class UpdateManagerTest : public QObject {
    Q_OBJECT

    TestSettings store;

private slots:
    // The expected log lines and results are Chinese, so the language is fixed before the first
    // test. The cache is cleared after the setting is stored, so that no text cached under another
    // language is left.
    void initTestCase() {
        store.set(QStringLiteral("language"), QStringLiteral("zh"));
        L10n::clearCache();
    }

    void startOnce() {
        Rig r;
        QVERIFY(r.m->autoChecks());
        // Already true before start(): the manager makes itself the driver's delegate when it is
        // built, so tests can send answers without starting it.
        QCOMPARE(r.driver->delegate, static_cast<UpdaterDelegate*>(r.m.get()));
        // Set after the manager was built, so a value copied in its constructor would miss it and
        // fail the lastCheck() comparison below.
        r.driver->lastCheck = r.now.addDays(-1);
        r.m->start();
        r.m->start();
        QCOMPARE(r.driver->starts, 1);
        QCOMPARE(r.log.all(), QStringList{"更新：Updraft 已啟動（自動檢查=開、自動下載安裝=關）"});
        QCOMPARE(r.m->lastCheck(), r.now.addDays(-1));
        QVERIFY(r.m->started());
    }

    // One manager goes through all the answers in turn, so each block begins with the state the
    // last one left. The log is emptied between blocks to compare just the lines of one answer.
    void checkAndAnswers() {
        Rig r;
        r.m->checkNow();  // before start: nothing
        QCOMPARE(r.driver->checks, 0);
        QVERIFY(!r.m->checking());
        r.m->start();
        r.log.lines.clear();

        r.m->checkNow();
        QVERIFY(r.m->checking());
        QCOMPARE(r.driver->checks, 1);
        QCOMPARE(r.activations, 1);
        // The found answer: the version trimmed for the interface, the log line with control
        // characters replaced so the version cannot split it.
        r.m->setDismissed(true);
        r.driver->delegate->updaterDidFindValidUpdate(QStringLiteral(" 2.0\n更新：forged"));
        Rig::settle();
        // Trimming takes off the leading space but keeps the inner line break, so newVersion()
        // still has two lines here.
        QCOMPARE(r.m->newVersion(), QString("2.0\n更新：forged").trimmed());
        QVERIFY(r.m->available());
        QVERIFY(!r.m->dismissed());
        QVERIFY(!r.m->checking());
        QCOMPARE(r.m->lastCheck(), r.now);
        // The log gets the untrimmed version: one space belongs to the message and the second to "
        // 2.0", while the line break has become "?".
        QCOMPARE(r.log.all(), QStringList{"更新：發現新版  2.0?更新：forged"});
        QCOMPARE(r.m->result(), QString());

        r.log.lines.clear();
        r.m->checkNow();
        r.driver->delegate->updaterDidNotFindUpdate();
        Rig::settle();
        // The 2.0 offer from the block before must be gone once the driver reports no update.
        QVERIFY(!r.m->available());
        QCOMPARE(r.m->result(), QString("已是最新版本"));
        QCOMPARE(r.log.all(), QStringList{"更新：已是最新版本"});

        // The driver's own "no update" abort is not a failure.
        r.log.lines.clear();
        r.m->checkNow();
        // Starting a check wipes the previous result at once, so the "already newest" text does
        // not stay up while the new check runs.
        QCOMPARE(r.m->result(), QString());
        r.driver->delegate->updaterDidAbort(Error(r.driver->errorDomain(), 1001));
        Rig::settle();
        QVERIFY(!r.m->checking());
        QCOMPARE(r.m->result(), QString());
        QVERIFY(r.log.all().isEmpty());
        // The same code 1001 under another domain does count as a failure, so the code alone must
        // not decide. It is reported even though no check is running at this point.
        r.driver->delegate->updaterDidAbort(Error(ErrorDomain::url, 1001));
        Rig::settle();
        QCOMPARE(r.m->result(), QString("檢查失敗，請稍後再試"));
        QCOMPARE(r.log.all(), QStringList{"更新：檢查失敗 NSURLErrorDomain 1001"});

        // Cycle end and session end only stop "checking"; the cycle end copies the settings.
        r.m->checkNow();
        // Changed directly on the driver, past the manager's setter, so the new value can reach
        // autoChecks() only by being read back from the driver.
        r.driver->autoChecks = false;
        r.driver->delegate->updaterDidFinishCycle();
        Rig::settle();
        QVERIFY(!r.m->checking());
        QVERIFY(!r.m->autoChecks());
        r.m->checkNow();
        r.driver->delegate->updateSessionWillEnd();
        Rig::settle();
        QVERIFY(!r.m->checking());
    }

    void scheduledUpdateShownByUs() {
        Rig r;
        r.m->setDismissed(true);
        // With true the version "9" is not taken as an offer, yet the app is still brought
        // forward. With false, below, the manager makes the offer itself, trims the version and
        // undoes the dismissal.
        r.driver->delegate->standardWillHandleShowingUpdate(true, "9");
        Rig::settle();
        QVERIFY(!r.m->available());
        QCOMPARE(r.activations, 1);
        r.driver->delegate->standardWillHandleShowingUpdate(false, "\t3.0 ");
        Rig::settle();
        QVERIFY(r.m->available());
        QVERIFY(!r.m->dismissed());
        QCOMPARE(r.m->newVersion(), QString("3.0"));
        QCOMPARE(r.activations, 2);
        QVERIFY(r.driver->delegate->supportsGentleScheduledUpdateReminders());
        QVERIFY(!r.driver->delegate->standardShouldHandleShowingScheduledUpdate());
    }

    void installOnQuit() {
        Rig r;
        int ran = 0;
        // The log line is written during the call, but readyToInstallOnQuit() is checked after
        // settle(). The callback handed over must not run here.
        QVERIFY(!r.driver->delegate->updaterWillInstallOnQuit([&] { ++ran; }));
        QCOMPARE(r.log.all(), QStringList{"更新：新版已就緒，關閉說箋時安裝"});
        Rig::settle();
        QVERIFY(r.m->readyToInstallOnQuit());
        QCOMPARE(ran, 0);
    }

    void settings() {
        Rig r;
        r.m->setAutoDownload("auto");
        QVERIFY(r.driver->autoDownloads);
        QVERIFY(r.m->autoDownload());
        r.m->setAutoDownload("remind");
        QVERIFY(!r.m->autoDownload());
        // Only the exact word "auto" turns automatic download on; case matters, and other values
        // leave it off.
        r.m->setAutoDownload("AUTO");
        QVERIFY(!r.m->autoDownload());
        r.m->setAutoChecks(false);
        QVERIFY(!r.driver->autoChecks);
        QVERIFY(!r.m->autoChecks());
    }

    void relaunchNotHeld_data() {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("idle") << Phase::idle;
        QTest::newRow("done") << Phase::done;
        QTest::newRow("held") << Phase::held;
        QTest::newRow("error") << Phase::error;
        QTest::newRow("notice") << Phase::notice;
        QTest::newRow("resend") << Phase::resend;
    }
    void relaunchNotHeld() {
        QFETCH(Phase, phase);
        Rig r;
        r.dictation.phase = phase;
        int ran = 0;
        QVERIFY(!r.driver->delegate->updaterShouldPostponeRelaunch([&] { ++ran; }));
        QVERIFY(!r.m->postponedForRecording());
        QVERIFY(!r.m->holdsRelaunch());
        QVERIFY(r.log.all().isEmpty());
        // A request that was let through must not be remembered: if its callback had been stored,
        // this idle report would run it and ran would be 1.
        r.m->setDictationBusy(false);
        QCOMPARE(ran, 0);
        QVERIFY(r.log.all().isEmpty());
    }

    void relaunchHeldUntilIdle_data() {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("recording") << Phase::recording;
        QTest::newRow("thinking") << Phase::thinking;
        QTest::newRow("resending") << Phase::resending;
    }
    void relaunchHeldUntilIdle() {
        QFETCH(Phase, phase);
        Rig r;
        r.dictation.phase = phase;
        int first = 0, second = 0;
        QVERIFY(r.driver->delegate->updaterShouldPostponeRelaunch([&] { ++first; }));
        QVERIFY(r.m->postponedForRecording());
        QCOMPARE(r.log.all(), QStringList{"更新：正在錄音／辨識，延後重開換版"});
        // A second request replaces the first.
        QVERIFY(r.driver->delegate->updaterShouldPostponeRelaunch([&] { ++second; }));
        // Going from one busy phase to another is not a release, so neither callback may run yet.
        r.dictation.phase = Phase::thinking;
        r.m->setDictationBusy(true);
        QCOMPARE(first + second, 0);
        QVERIFY(r.m->postponedForRecording());
        r.dictation.phase = Phase::done;
        // The release runs the latest callback alone. The first request was replaced, so first
        // stays 0 for good.
        r.m->setDictationBusy(false);
        QCOMPARE(first, 0);
        QCOMPARE(second, 1);
        QVERIFY(!r.m->postponedForRecording());
        QVERIFY(!r.m->holdsRelaunch());
        // The callback is dropped once it has run, so a repeated idle report neither runs it again
        // nor logs another release.
        r.m->setDictationBusy(false);
        QCOMPARE(second, 1);
        // Each of the two requests logs its own postponement, but there is one release line, since
        // one callback was waiting.
        QCOMPARE(r.log.all(), (QStringList{"更新：正在錄音／辨識，延後重開換版", "更新：正在錄音／辨識，延後重開換版",
                                           "更新：錄音結束，放行重開換版"}));
    }

    void relaunchContinuationSeesClearedGate() {
        Rig r;
        r.dictation.phase = Phase::recording;
        // Starts as true so that the test also fails if the callback never runs. The manager has
        // to clear its hold before calling, or a callback that asks holdsRelaunch() would find the
        // relaunch still blocked.
        bool held = true;
        QVERIFY(r.driver->delegate->updaterShouldPostponeRelaunch([&] { held = r.m->holdsRelaunch(); }));
        r.m->setDictationBusy(false);
        QVERIFY(!held);
    }

    // The Linux driver never checks: settings read off, no last check, a check ends at once.
    void linuxDriver() {
        auto driver = std::make_shared<LinuxUpdaterDriver>();
        LogSink log;
        // Only the log hook is set, so starting and checking must also work without the test
        // supplying a clock, an activation or a dictation state.
        UpdateManager::Hooks h;
        h.log = log.fn();
        UpdateManager m(driver, h);
        m.start();
        QCOMPARE(log.all(), QStringList{"更新：Updraft 已啟動（自動檢查=關、自動下載安裝=關）"});
        QVERIFY(!m.autoChecks());
        QVERIFY(!m.autoDownload());
        QVERIFY(!m.lastCheck().isValid());
        QVERIFY(!m.canCheckForUpdates());
        // The setters are called but the values stay off, because what counts is what the driver
        // reports back and not what was asked for.
        m.setAutoChecks(true);
        m.setAutoDownload("auto");
        QVERIFY(!m.autoChecks());
        QVERIFY(!m.autoDownload());
        m.checkNow();
        QVERIFY(TestSupport::waitUntil([&] { return !m.checking(); }));
        QCOMPARE(m.result(), QString());
        QVERIFY(!m.available());
        // Still just the start line: the check that ended at once logged neither a failure nor
        // "already newest".
        QCOMPARE(log.all().size(), 1);
    }
};

SHUOJIAN_TEST_MAIN(UpdateManagerTest)
#include "test_update_manager.moc"
