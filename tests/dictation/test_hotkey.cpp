// The hotkey's listener thread against a scripted tap: what reaches the main thread, the log
// lines, start and failure rules, the safety valve of a stalled main thread, and that at rest
// neither the listener nor the main thread is woken.
#include "dictation/Hotkey.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "platform/eventtap/FakeEventTap.h"
#include "platform/mainloop/FakeMainLoopWatch.h"
#include "platform/mainloop/GlibMainLoopWatch.h"
#include "tests/support/TestSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace {

struct Logs {
    std::mutex m;
    QStringList system, mic;
    QMap<QString, SystemLog::Level> levels;  // the level each system-log line was written at
    QStringList systemLines() { std::lock_guard lk(m); return system; }
    std::optional<SystemLog::Level> levelOf(const QString& line) {
        std::lock_guard lk(m);
        return levels.contains(line) ? std::optional(levels.value(line)) : std::nullopt;
    }
    QStringList micLines() { std::lock_guard lk(m); return mic; }
};

constexpr quint64 kCtrl = TapFlag::control;

void tapControl(FakeEventTapControl& tap, int key = TapKey::leftControl) {
    tap.pushFlags(key, kCtrl);
    tap.pushFlags(key, 0);
}

}  // namespace

class HotkeyTest : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeEventTapControl> tap;
    std::shared_ptr<Logs> logs;
    std::unique_ptr<Hotkey> hk;
    int doubles = 0, singles = 0, escapes = 0;
    bool callbacksOnMain = true;
    double doubleTime = 0;
    QString listenerName;  // under logs->m

    // mainLoop: the main thread as the valve sees it (none: the real event loop's watch).
    void make(MainLoopWatch* mainLoop = nullptr) {
        tap = FakeEventTapControl::make();
        logs = std::make_shared<Logs>();
        Hotkey::Hooks h;
        h.makeTap = [this, f = tap->factory()] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lk(logs->m);
            listenerName = QString::fromUtf8(name);
            return f();
        };
        auto l = logs;
        h.systemLog = [l](SystemLog::Level level, const QString& s) {
            std::lock_guard lk(l->m);
            l->system << s;
            l->levels.insert(s, level);
        };
        h.micLog = [l](const QString& s) { std::lock_guard lk(l->m); l->mic << s; };
        h.mainLoop = mainLoop;
        hk = std::make_unique<Hotkey>(h);
        doubles = singles = escapes = 0;
        callbacksOnMain = true;
    }
    void wire() {
        hk->onDouble = [this](double t) { callbacksOnMain &= isMainThread(); ++doubles; doubleTime = t; };
        hk->onSingle = [this] { callbacksOnMain &= isMainThread(); ++singles; };
        hk->onEsc = [this] { callbacksOnMain &= isMainThread(); ++escapes; };
    }
    void startAndWait() {
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK() && tap->enabled(); }, TestSupport::kEventLimitMs));
    }
    // Lets the listener thread drain what was pushed and the main thread run the posted blocks.
    void settle(int ms = 200) { QTest::qWait(ms); }

private slots:
    void init() { make(); }
    void cleanup() { hk.reset(); }

    void doubleTapReachesMainThreadWithItsLogLines() {
        startAndWait();
        QVERIFY(logs->systemLines().contains(QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）")));
        QVERIFY(logs->levelOf(QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）")) == SystemLog::Level::Default);
        QVERIFY(!hk->tapFailed());
        wire();  // installed after the start: the callback in place when the block runs is called
        const double before = Clock::now();
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        QVERIFY(callbacksOnMain);
        QVERIFY(doubleTime >= before && doubleTime <= Clock::now());
        QCOMPARE(logs->micLines(), QStringList{QStringLiteral("熱鍵收到（按兩下 Control）")});
        settle();
        QCOMPARE(doubles, 1);
        QCOMPARE(singles, 0);
    }

    // In a Wayland session the keys come from the keyboards' event devices: a recorded double
    // Control, read by the evdev reader, is one double on the main thread.
    void evdevReaderFeedsTheDetector() {
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath(QStringLiteral("event3")));
        QVERIFY(keyboard.ok());
        Hotkey::Hooks h;
        h.makeTap = [folder = dir.path()] {
            return std::make_unique<EvdevEventTap>(EvdevEventTap::Options{folder, FakeEvdevDevice::opener()});
        };
        h.systemLog = [](SystemLog::Level, const QString&) {};
        auto l = logs;
        h.micLog = [l](const QString& s) { std::lock_guard lk(l->m); l->mic << s; };
        hk = std::make_unique<Hotkey>(h);
        wire();
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, TestSupport::kEventLimitMs));
        QFile recording(TestSupport::sourceDir() + QStringLiteral("/tests/support/keyboard-double-control.evemu"));
        QVERIFY(recording.open(QIODevice::ReadOnly));
        QVERIFY(keyboard.replay(recording.readAll()));
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        QVERIFY(callbacksOnMain);
        QCOMPARE(logs->micLines(), QStringList{QStringLiteral("熱鍵收到（按兩下 Control）")});
    }

    // The first clean tap of what may become a pair is announced, so that the bar can be made
    // while the second comes; the second tap and taps that are not clean are not.
    void firstTapOfAPairIsAnnounced() {
        startAndWait();
        wire();
        int firsts = 0;
        hk->onFirstTap = [&] {
            callbacksOnMain &= isMainThread();
            ++firsts;
        };
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return firsts == 1; }, TestSupport::kEventLimitMs));
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        tap->pushFlags(TapKey::leftControl, kCtrl);  // Control-C
        tap->pushKey(TapKey::other);
        tap->pushFlags(TapKey::leftControl, 0);
        settle();
        QCOMPARE(firsts, 1);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return firsts == 2; }, TestSupport::kEventLimitMs));
        QVERIFY(callbacksOnMain);
    }

    // The gap is timed by the listener as it handles each tap, so the test bounds it by what it
    // can see: the first tap handled (announced) before the 600 ms wait starts, and both taps
    // pushed after the clock below started.
    void slowPairIsLoggedWithItsGap() {
        startAndWait();
        wire();
        int firsts = 0;
        hk->onFirstTap = [&] { ++firsts; };
        // The listener's clock: the monotonic one may run a little apart from it.
        const double firstPushAt = Clock::now();
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return firsts == 1; }, TestSupport::kEventLimitMs));
        QTest::qWait(600);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return !logs->micLines().isEmpty(); }, TestSupport::kEventLimitMs));
        const qint64 upperMs = Clock::millisSince(firstPushAt);
        const QString line = logs->micLines().first();
        const QRegularExpression re(QStringLiteral("^按兩下 Control 間隔 (\\d+) 毫秒，太慢沒算（要 450 毫秒內）$"));
        const auto m = re.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QVERIFY2(m.captured(1).toInt() >= 600 && m.captured(1).toInt() <= upperMs,
                 qPrintable(line + QStringLiteral(" (at most %1 ms seen)").arg(upperMs)));
        settle();
        QCOMPARE(doubles, 0);
    }

    void singleControlEndsOnlyARecording() {
        startAndWait();
        wire();
        hk->setRecording(true, Clock::now() - 1.0);
        tapControl(*tap, TapKey::rightControl);
        QVERIFY(TestSupport::waitUntil([&] { return singles == 1; }, TestSupport::kEventLimitMs));
        QVERIFY(callbacksOnMain);
        QCOMPARE(logs->micLines(), QStringList{QStringLiteral("熱鍵收到（錄音中按一下 Control）")});
        // A fresh recording phase: a tap right after it started belongs to the starting gesture.
        hk->setRecording(true, Clock::now());
        tapControl(*tap);
        settle();
        QCOMPARE(singles, 1);
        // Idle again: one tap is only the first half of a pair.
        hk->setRecording(false, 0);
        tapControl(*tap);
        settle();
        QCOMPARE(singles, 1);
        QCOMPARE(doubles, 0);
    }

    void everyEscapeIsPassedOn() {
        startAndWait();
        wire();
        tap->pushKey(TapKey::escape);
        tap->pushKey(TapKey::other);
        tap->pushKey(TapKey::escape);
        hk->setRecording(true, Clock::now() - 5);
        tap->pushKey(TapKey::escape);
        QVERIFY(TestSupport::waitUntil([&] { return escapes == 3; }, TestSupport::kEventLimitMs));
        settle();
        QCOMPARE(escapes, 3);
        QVERIFY(callbacksOnMain);
    }

    void clickBetweenTapsPreventsTheDouble() {
        startAndWait();
        wire();
        tapControl(*tap);
        tap->push(TapEvent{TapEvent::Type::LeftMouseDown, TapKey::other, 0});
        tapControl(*tap);
        settle();
        QCOMPARE(doubles, 0);
        tapControl(*tap);  // pairs with the tap after the click
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }

    void startTwiceMakesOneListener() {
        hk->start();
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, TestSupport::kEventLimitMs));
        hk->start();
        settle(100);
        QCOMPARE(hk->threadsStarted(), 1);
        QCOMPARE(tap->createCalls(), 1);
        {
            std::lock_guard lk(logs->m);
            QCOMPARE(listenerName, QStringLiteral("說箋熱鍵監"));  // the name, cut to 15 bytes
        }
        QVERIFY(hk->hasListenerThread());
    }

    void failedTapCreationIsReportedAndRetriedByTheNextStart() {
        tap->setFailCreate(true);
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapFailed(); }, TestSupport::kEventLimitMs));
        QVERIFY(!hk->tapOK());
        QVERIFY(TestSupport::waitUntil([&] { return !hk->hasListenerThread(); }, TestSupport::kEventLimitMs));
        QVERIFY(logs->systemLines().contains(QStringLiteral("監聽建立失敗（沒有權限？）")));
        QVERIFY(logs->levelOf(QStringLiteral("監聽建立失敗（沒有權限？）")) == SystemLog::Level::Error);
        QVERIFY(!logs->systemLines().contains(QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）")));

        tap->setFailCreate(false);
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, TestSupport::kEventLimitMs));
        QVERIFY(!hk->tapFailed());
        QCOMPARE(hk->threadsStarted(), 2);
        QCOMPARE(tap->createCalls(), 2);
        wire();
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }

    // While the keyboards refuse this user, the permissions poll starts the listener every 1.5 s
    // and each start fails again: the refusal is written once, worded as Linux words it (the
    // device, "Permission denied", not the error domain the shared formats use), again only when
    // its cause changes, and once when it clears. No keyboard at all is no failure: the listener
    // runs and says that it waits for one.
    void lastingRefusalIsLoggedOncePerChange() {
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath(QStringLiteral("event3")));
        QVERIFY(keyboard.ok());
        std::atomic<int> refusal{EACCES};  // 0: the node may be read
        Hotkey::Hooks h;
        h.makeTap = [folder = dir.path(), &refusal] {
            EvdevOpener open = [&refusal](const QString& path) -> Result<std::unique_ptr<EvdevDevice>> {
                if (refusal)
                    return Error::posix(refusal, path);  // as the kernel's open answers
                return FakeEvdevDevice::opener()(path);
            };
            return std::make_unique<EvdevEventTap>(EvdevEventTap::Options{folder, open});
        };
        auto l = logs;
        h.systemLog = [l](SystemLog::Level level, const QString& s) {
            std::lock_guard lk(l->m);
            l->system << s;
            l->levels.insert(s, level);
        };
        hk = std::make_unique<Hotkey>(h);
        const auto poll = [&] {
            hk->start();
            QVERIFY(TestSupport::waitUntil([&] { return hk->tapFailed() && !hk->hasListenerThread(); }, TestSupport::kEventLimitMs));
        };
        const QString failed = QStringLiteral("監聽建立失敗（沒有權限？）");
        const QString denied = QStringLiteral("監聽建立失敗原因：") + keyboard.path() + QStringLiteral(": Permission denied");
        const QString notPermitted = QStringLiteral("監聽建立失敗原因：") + keyboard.path() + QStringLiteral(": Operation not permitted");
        for (int i = 0; i < 30; ++i) {
            poll();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(hk->threadsStarted(), 30);
        QCOMPARE(logs->systemLines(), (QStringList{failed, denied}));
        QVERIFY(logs->levelOf(denied) == SystemLog::Level::Error);

        refusal = EPERM;  // another cause: told once more
        for (int i = 0; i < 10; ++i) {
            poll();
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(logs->systemLines(), (QStringList{failed, denied, failed, notPermitted}));

        refusal = 0;
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, TestSupport::kEventLimitMs));
        const QStringList lines = logs->systemLines();
        QCOMPARE(lines.mid(4), (QStringList{QStringLiteral("監聽建立不再失敗（之前失敗 40 次）"),
                                            QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）")}));
        for (const QString& line : lines)
            QVERIFY2(!line.contains(QLatin1String("Domain")), qPrintable(line));

        // Nothing to read at all: the listener runs, waits for a keyboard, and says so.
        QTemporaryDir empty;
        h.makeTap = [folder = empty.path()] {
            return std::make_unique<EvdevEventTap>(EvdevEventTap::Options{folder, FakeEvdevDevice::opener()});
        };
        hk.reset();
        {
            std::lock_guard lk(logs->m);
            logs->system.clear();
        }
        hk = std::make_unique<Hotkey>(h);
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, TestSupport::kEventLimitMs));
        QVERIFY(TestSupport::waitUntil([&] { return logs->systemLines().size() == 2; }, TestSupport::kEventLimitMs));
        QCOMPARE(logs->systemLines(), (QStringList{QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）"),
                                                   QStringLiteral("熱鍵監聽還沒有鍵盤可聽（等鍵盤接上）")}));
    }

    void tapSwitchedOffBySystemIsSwitchedOnAgain() {
        startAndWait();
        tap->pushDisabled();
        QVERIFY(TestSupport::waitUntil([&] { return tap->enabled(); }, TestSupport::kEventLimitMs));
        QCOMPARE(tap->enableCalls(), (std::vector<bool>{true, true}));
        wire();
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }

    void stalledMainThreadSwitchesTheTapOffUntilItRecovers() {
        startAndWait();
        wire();
        const QString off = QStringLiteral("主執行緒沒回應，先關掉熱鍵監聽（安全閥）");
        const QString on = QStringLiteral("主執行緒恢復，重新開啟熱鍵監聽");
        // Block the main thread; a double tap made late in the stall must be lost.
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2600));
            tapControl(*tap);
            tapControl(*tap);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        typist.join();
        QVERIFY(!tap->enabled());
        QCOMPARE(logs->systemLines().count(off), 1);
        QVERIFY(logs->micLines().isEmpty());  // the taps were not even classified

        // Beats resume; within a valve period the tap is on again, and said so once.
        QVERIFY(TestSupport::waitUntil([&] { return tap->enabled(); }, 2000));
        QVERIFY(TestSupport::waitUntil([&] { return logs->systemLines().count(on) == 1; }, 2000));
        settle(1200);
        QCOMPARE(logs->systemLines().count(off), 1);
        QCOMPARE(logs->systemLines().count(on), 1);
        QVERIFY(logs->levelOf(off) == SystemLog::Level::Error);
        QVERIFY(logs->levelOf(on) == SystemLog::Level::Default);
        QCOMPARE(tap->enableCalls(), (std::vector<bool>{true, false, true}));
        QCOMPARE(doubles, 0);
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }

    void inputWhileTheMainThreadRunsKeepsTheTapOn() {
        startAndWait();
        wire();
        for (int i = 0; i < 8; ++i) {  // the event loop runs between the presses
            tap->pushKey(TapKey::other);
            QTest::qWait(250);
        }
        QCOMPARE(tap->enableCalls(), std::vector<bool>{true});
        QVERIFY(!logs->systemLines().contains(QStringLiteral("主執行緒沒回應，先關掉熱鍵監聽（安全閥）")));
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }

    // The valve judges the main thread by how long it has been busy when input comes: up to 1.5 s
    // the input passes; beyond, the tap goes off until the main thread is back.
    void inputJudgesTheMainThreadByItsBusyTime_data() {
        QTest::addColumn<double>("busy");
        QTest::addColumn<bool>("passes");
        QTest::newRow("waiting") << 0.0 << true;
        QTest::newRow("busy 1.4 s") << 1.4 << true;
        QTest::newRow("busy 1.6 s") << 1.6 << false;
        QTest::newRow("busy 30 s") << 30.0 << false;
    }
    void inputJudgesTheMainThreadByItsBusyTime() {
        QFETCH(double, busy);
        QFETCH(bool, passes);
        const QString off = QStringLiteral("主執行緒沒回應，先關掉熱鍵監聽（安全閥）");
        const QString on = QStringLiteral("主執行緒恢復，重新開啟熱鍵監聽");
        FakeMainLoopWatch mainLoop;
        make(&mainLoop);
        startAndWait();
        wire();
        mainLoop.setBusyFor(busy);
        tapControl(*tap);
        tapControl(*tap);
        settle(300);
        QCOMPARE(doubles, passes ? 1 : 0);
        QCOMPARE(tap->enabled(), passes);
        QCOMPARE(logs->systemLines().count(off), passes ? 0 : 1);
        if (passes)
            return;
        settle(700);  // still stalled: the tap stays off, said once
        QVERIFY(!tap->enabled());
        mainLoop.setBusyFor(0.1);
        QVERIFY(TestSupport::waitUntil([&] { return tap->enabled(); }, 2000));
        QCOMPARE(logs->systemLines().count(on), 1);
        QCOMPARE(logs->systemLines().count(off), 1);
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        hk.reset();  // before the watch it reads goes
    }

    // Nothing periodic: the listener waits for input and the main thread for its own events (a
    // heartbeat timer used to wake the one four times a second, a valve check the other twice).
    void atRestNeitherThreadWakes() {
        startAndWait();
        auto* mainLoop = dynamic_cast<GlibMainLoopWatch*>(&mainLoopWatch());
        QVERIFY2(mainLoop, "the test runs on Qt's glib event loop");
        settle();
        const int waits = tap->waits();
        const long wakeups = mainLoop->wakeups();
        QEventLoop idle;
        QTimer::singleShot(1500, &idle, &QEventLoop::quit);
        idle.exec();
        QCOMPARE(tap->waits(), waits);
        QVERIFY2(mainLoop->wakeups() - wakeups <= 2, qPrintable(QString::number(mainLoop->wakeups() - wakeups)));
        // Asleep, not gone: the next input is heard at once.
        wire();
        tapControl(*tap);
        tapControl(*tap);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }
};

SHUOJIAN_TEST_MAIN(HotkeyTest)
#include "test_hotkey.moc"
