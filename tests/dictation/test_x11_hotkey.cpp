// The hotkey over the real X11 tap, with keys and clicks injected through XTest in the test
// session: what reaches the main thread, the log lines, and that other programs keep their keys.
#include "common/MicLog.h"
#include "dictation/Hotkey.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/eventtap/EventTap.h"
#include "platform/workspace/X11Workspace.h"
#include "platform/x11/XTestInput.h"
#include "tests/platform/ProbeWindow.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>

#include <mutex>
#include <thread>

namespace {
// X11 keysym values. A printable Latin character is its own keysym, which is why the tests can
// pass 'a' and 'x' straight to tap().
constexpr quint32 kControlL = 0xffe3, kControlR = 0xffe4, kShiftL = 0xffe1, kEscape = 0xff1b;

// A log that can't be opened reads as an empty text, so a count over it is 0 and not an error.
QString micLogText() {
    MicLog::sync();
    QFile f(MicLog::fileURL());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

// Each test, and each data row, runs between init() and cleanup() with its own Hotkey and zeroed
// counters. Input goes out through `keys`, comes back through the hotkey's callbacks, and the
// tests wait on the counters those callbacks raise.
class X11HotkeyTest : public QObject {
    Q_OBJECT

    struct SysLog {
        // Taken both by the log hook and by count(), so the hook may write from another thread
        // while a test counts.
        std::mutex m;
        QStringList lines;
        // Matches whole lines only: a line with anything added to the text is not counted.
        int count(const QString& s) { std::lock_guard lk(m); return int(lines.count(s)); }
    };
    // Shared with the hook of each hotkey, so the log lives as long as either side still uses it.
    std::shared_ptr<SysLog> sys;
    std::unique_ptr<Hotkey> hk;
    XTestInput keys;
    // Plain integers without a lock: the callbacks that write them are expected on the main
    // thread, where the tests read them.
    int doubles = 0, singles = 0, escapes = 0;
    // Sticky through &=: one callback on a wrong thread keeps it false until the next init().
    bool onMainThread = true;

    // Replaces only the system log hook. The callbacks capture this object, so the hotkey must not
    // outlive it.
    std::unique_ptr<Hotkey> makeHotkey() {
        Hotkey::Hooks h;  // the session's own tap and mic.log
        auto s = sys;
        h.systemLog = [s](SystemLog::Level, const QString& line) { std::lock_guard lk(s->m); s->lines << line; };
        auto k = std::make_unique<Hotkey>(h);
        k->onDouble = [this](double) { onMainThread &= isMainThread(); ++doubles; };
        k->onSingle = [this] { onMainThread &= isMainThread(); ++singles; };
        k->onEsc = [this] { onMainThread &= isMainThread(); ++escapes; };
        return k;
    }
    // A failed QVERIFY here marks the test as failed but returns only from tap(); the calling test
    // goes on.
    void tap(quint32 keysym) {
        QVERIFY(keys.tap(keysym).ok());
        keys.sync();
    }
    // Lets the tap thread see what was injected and the main thread run what it posted.
    void settle(int ms = 300) { QTest::qWait(ms); }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the test session");
        QVERIFY(InputMonitoring::preflight());
        const Status opened = keys.open();
        // The message may be built for a passing check too, so error() is asked for only when
        // opening failed.
        QVERIFY2(opened.ok(), qPrintable(opened.ok() ? QString() : opened.error().describe()));
    }
    void init() {
        // Must come before makeHotkey(), which copies this pointer into the hook.
        sys = std::make_shared<SysLog>();
        doubles = singles = escapes = 0;
        onMainThread = true;
        hk = makeHotkey();
        hk->start();
        // Keys injected before the tap is up would go unseen, so no test starts without it.
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, 5000));
        settle(200);  // the selection reaches the server
    }
    // Runs after a failed test as well, so no old hotkey counts events of the next one.
    void cleanup() { hk.reset(); }

    void twoControlTapsReachOnDoubleWithTheLogLine() {
        QCOMPARE(sys->count(QStringLiteral("熱鍵監聽已啟動（只聽不攔，背景執行緒）")), 1);
        // mic.log is a file that can hold earlier lines, so the test compares with the count found
        // now.
        const int before = int(micLogText().count(QStringLiteral("熱鍵收到（按兩下 Control）")));
        tap(kControlL);
        tap(kControlL);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        QVERIFY(onMainThread);
        // Read without waiting: the line has to be in the log by the time onDouble has run.
        QCOMPARE(int(micLogText().count(QStringLiteral("熱鍵收到（按兩下 Control）"))), before + 1);
        // Left then right Control is a double too.
        tap(kControlL);
        tap(kControlR);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 2; }, TestSupport::kEventLimitMs));
        settle();
        QCOMPARE(singles, 0);
        QCOMPARE(escapes, 0);
    }

    void injectorWithDoubledReleasesStillGivesOneDouble() {
        // xdotool sends every modifier release twice.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {"key", "Control_L", "Control_L"}), 0);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        // The wait above ends at the first double; this gives a surplus second one time to show
        // up.
        settle();
        QCOMPARE(doubles, 1);
    }

    void singleControlDuringARecording() {
        // The time passed lies one second back, so the tap falls clearly after it.
        hk->setRecording(true, Clock::now() - 1.0);
        tap(kControlL);
        QVERIFY(TestSupport::waitUntil([&] { return singles == 1; }, TestSupport::kEventLimitMs));
        QVERIFY(onMainThread);
        QVERIFY(micLogText().contains(QStringLiteral("熱鍵收到（錄音中按一下 Control）")));
        hk->setRecording(false, 0);
        // With recording off a lone tap is no single, and it must not pair with the tap already
        // used during the recording.
        tap(kControlL);
        settle();
        QCOMPARE(singles, 1);
        QCOMPARE(doubles, 0);
    }

    void escapeIsReportedForEveryPress() {
        tap(kEscape);
        tap('a');
        tap(kEscape);
        QVERIFY(TestSupport::waitUntil([&] { return escapes == 2; }, TestSupport::kEventLimitMs));
        settle();
        QCOMPARE(escapes, 2);
        QVERIFY(onMainThread);
    }

    void clicksAndModifiersBetweenTaps_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<int>("expectedDoubles");
        QTest::newRow("left click resets the pair") << "button1" << 0;
        QTest::newRow("right click resets the pair") << "button3" << 0;
        QTest::newRow("middle click resets the pair") << "button2" << 0;
        // X11 reports wheel steps as buttons 4 and up, so they arrive as button events like real
        // clicks.
        QTest::newRow("scroll wheel is no click") << "button4" << 1;
        QTest::newRow("a typed key resets the pair") << "key" << 0;
        QTest::newRow("nothing between") << "" << 1;
    }
    void clicksAndModifiersBetweenTaps() {
        QFETCH(QString, between);
        QFETCH(int, expectedDoubles);
        tap(kControlL);
        if (between.startsWith(QLatin1String("button"))) {
            // mid(6) drops the word "button", so "button3" clicks button 3.
            QVERIFY(keys.click(between.mid(6).toInt()).ok());
            keys.sync();
        } else if (between == QLatin1String("key")) {
            tap('x');
        }
        tap(kControlL);
        // A fixed wait, because an expected count of 0 can't be waited for.
        settle(500);
        QCOMPARE(doubles, expectedDoubles);
    }

    void controlWithShiftHeldIsNoTap() {
        QVERIFY(keys.key(kShiftL, true).ok());
        tap(kControlL);
        tap(kControlL);
        // Key state belongs to the server, so a Shift left down would spoil the tests after this
        // one.
        QVERIFY(keys.key(kShiftL, false).ok());
        keys.sync();
        settle(500);
        QCOMPARE(doubles, 0);
    }

    void otherProgramsKeepTheirKeys() {
        ProbeWindow probe;
        QVERIFY(probe.start(QStringLiteral("org.example.Probe"), QStringLiteral("Probe")));
        X11Workspace ws;
        const auto app = ws.applicationOfWindow(probe.xid());
        QVERIFY(app);
        // Typed text goes to the focused window, so the probe needs the focus first.
        QVERIFY(ws.activate(*app));
        settle(300);
        QVERIFY(keys.typeText(QStringLiteral("abc")).ok());
        keys.sync();
        tap(kControlL);
        tap(kControlL);
        QVERIFY(keys.typeText(QStringLiteral("de")).ok());
        keys.sync();
        QVERIFY(TestSupport::waitUntil([&] { return probe.text() == QLatin1String("abcde"); }, 5000));
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        // A tap during typing: Control-A in the field is Control with a key, no tap.
        QVERIFY(keys.key(kControlL, true).ok());
        tap('a');
        QVERIFY(keys.key(kControlL, false).ok());
        keys.sync();
        QVERIFY(keys.typeText(QStringLiteral("z")).ok());  // replaces the selected text
        keys.sync();
        QVERIFY(TestSupport::waitUntil([&] { return probe.text() == QLatin1String("z"); }, 5000));
        settle();
        QCOMPARE(doubles, 1);
    }

    void stalledMainThreadLosesTapsUntilItRecovers() {
        const QString off = QStringLiteral("主執行緒沒回應，先關掉熱鍵監聽（安全閥）");
        const QString on = QStringLiteral("主執行緒恢復，重新開啟熱鍵監聽");
        std::thread typist([] {
            // The taps fall 2.6 s into a 3 s stall, when the listener must already be off; had
            // they been heard, doubles would not stay 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(2600));
            XTestInput k;
            if (k.open().ok()) {
                (void)k.tap(kControlL);
                (void)k.tap(kControlL);
                k.sync();
            }
        });
        // Blocks the event loop on purpose. settle() would keep it running and there would be no
        // stall.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        typist.join();
        // No event has been processed since the sleep, so the line was written while the main
        // thread stood still.
        QCOMPARE(sys->count(off), 1);
        QVERIFY(TestSupport::waitUntil([&] { return sys->count(on) == 1; }, TestSupport::kEventLimitMs));
        settle(500);
        QCOMPARE(doubles, 0);
        tap(kControlL);
        tap(kControlL);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        QCOMPARE(sys->count(off), 1);
    }

    void unreachableDisplayFailsTheTap() {
        hk.reset();
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4093");
        QVERIFY(!InputMonitoring::preflight());
        hk = makeHotkey();
        hk->start();
        // Kept in a variable so that DISPLAY is restored before a failed check can leave the
        // function.
        const bool failed = TestSupport::waitUntil([&] { return hk->tapFailed(); }, 5000);
        qputenv("DISPLAY", display);
        QVERIFY(failed);
        QVERIFY(!hk->tapOK());
        QCOMPARE(sys->count(QStringLiteral("監聽建立失敗（沒有權限？）")), 1);
        // The failed listener thread has to be gone before start() is called again below.
        QVERIFY(TestSupport::waitUntil([&] { return !hk->hasListenerThread(); }, TestSupport::kEventLimitMs));
        // With the display back the next start succeeds.
        hk->start();
        QVERIFY(TestSupport::waitUntil([&] { return hk->tapOK(); }, 5000));
        settle(200);
        tap(kControlL);
        tap(kControlL);
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
    }
};

SHUOJIAN_TEST_MAIN(X11HotkeyTest)
#include "test_x11_hotkey.moc"
