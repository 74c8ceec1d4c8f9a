// The permissions model against scripted grants, a scripted hotkey and an injected clock: the
// repair-card rule, the listener start, the fix actions, the settings panes and the poll itself.
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/foundation/Defaults.h"
#include "platform/permissions/FakePermissionReader.h"
#include "platform/permissions/SettingsPanes.h"
#include "tests/support/TestSupport.h"
#include "window/permissions/Permissions.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// One poll of a script: the time it happens, what the system reads, what the hotkey reports, an
// optional fix action pressed right after it, and what must hold then (-1: not checked).
struct Step {
    // Seconds since the start of the script. repairRule adds them to a base of 100 for the
    // injected clock, so a step at 1.5 is polled at clock time 101.5.
    double t = 0;
    bool ax = true;
    MicState mic = MicState::authorized;
    bool tapOK = true;
    // Compared by its exact text in repairRule, and pressed after the step's poll, so the step's
    // checks see what the press itself did without a further poll.
    QString action;  // "", "fixMic", "fixAx"
    // The four expectations come last so that a row can stop its braces early and leave the rest
    // at -1. A value of 0 or more is cast to bool for the first three.
    int showRepair = -1;
    int axBad = -1;
    int micBad = -1;
    // A running total since the row began, not the starts of this step alone: a 1 that repeats
    // over later steps means that no second start came.
    int listenerStarts = -1;
};
using Script = std::vector<Step>;

// Stands in for the hotkey listener. The tests write the flags and the model reads them through
// link(), so a change takes effect at the model's next look. The callbacks hold this object's
// address: it must stay in place and outlive the Permissions object, which is why the tests
// declare it first.
struct FakeHotkey {
    bool thread = false;
    bool tapOK = false;
    bool tapFailed = false;
    int starts = 0;
    // When false, a start is counted but leaves no thread behind, like a listener that ended at
    // once. The model then finds none running at its next poll.
    bool startMakesThread = true;
    // The callbacks go by position: thread running, tap up, tap failed, start. The first three
    // have the same type, so the compiler would accept them in a wrong order.
    Permissions::HotkeyLink link() {
        return {[this] { return thread; }, [this] { return tapOK; }, [this] { return tapFailed; },
                [this] {
                    // A start only makes the thread appear. The tap flags stay as the test set
                    // them, so a row can have a listener that runs while its tap is still down.
                    ++starts;
                    thread = startMakesThread;
                }};
    }
};

}  // namespace

// QTest keeps column values by meta type, so Script has to be declared as one before addColumn and
// QFETCH use it. The macro belongs at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Script)

class PermissionsTest : public QObject {
    Q_OBJECT
    int n_ = 0;
    // The counter lives in the test object and goes up with each call, so each row gets a settings
    // file of its own and a build stored by one row cannot reach the next. repairRule also uses
    // its parity.
    QString freshPath() { return TestSupport::sandboxRoot() + QStringLiteral("/perm-%1/settings.json").arg(++n_); }

private slots:
    void repairRule_data() {
        QTest::addColumn<bool>("updated");  // no lastRunBuild, or another build's
        QTest::addColumn<Script>("script");
        const auto denied = MicState::denied;
        const auto undecided = MicState::notDetermined;

        QTest::newRow("fresh install, microphone undecided: card at the first poll")
            << true << Script{{0, true, undecided, true, {}, 1, 0, 1}};
        // Bad begins at 0. At 5.0 exactly 5 s have passed, which is not more than 5, so the card
        // is still hidden; at 5.01 it shows. The authorized poll at 6.0 takes it away at once.
        QTest::newRow("same build: card only after strictly more than 5 s of bad")
            << false
            << Script{{0, true, denied, true, {}, 0, 0, 1}, {1.5, true, denied, true, {}, 0},
                      {4.5, true, denied, true, {}, 0},    {5.0, true, denied, true, {}, 0},
                      {5.01, true, denied, true, {}, 1},   {6.0, true, MicState::authorized, true, {}, 0, 0, 0}};
        // Accessibility is on from 0 but the tap is down, which counts as bad only from 3.0. At
        // 3.1 it has been bad for just 0.1 s, far from the 5 s, so the card there can come only
        // from the press. The working tap at 4.5 ends the forced card too.
        QTest::newRow("same build: a fix action shows the card at once, good again clears it")
            << false
            << Script{{0, true, MicState::authorized, false, {}, 0, 0, 0},
                      {2.9, true, MicState::authorized, false, {}, 0, 0},  // tap grace
                      {3.0, true, MicState::authorized, false, {}, 0, 1},  // tap not running after 3.0 s
                      {3.1, true, MicState::authorized, false, "fixAx", 1, 1},
                      {4.5, true, MicState::authorized, true, {}, 0, 0}};
        // The good poll at 1.5 stores the current build, yet the restricted microphone at 3.0
        // still shows the card with no 5 s wait. The rule goes by the build found at launch, not
        // by what is stored by then.
        QTest::newRow("updated build: bad again later in the same run shows at once")
            << true
            << Script{{0, true, denied, true, {}, 1, 0, 1},
                      {1.5, true, MicState::authorized, true, {}, 0, 0, 0},
                      {3.0, true, MicState::restricted, true, {}, 1, 0, 1}};
        // The grant is first seen at 1.5, so both delays count from there: 2.89 is 1.39 s later
        // and starts nothing, 2.9 is 1.4 s later and starts the listener. The tap stays down
        // throughout, so accessibility turns bad at 4.5. The total stays at 1 because the fake's
        // thread remains.
        QTest::newRow("listener starts 1.4 s after the poll that saw the grant")
            << false
            << Script{{0, false, MicState::authorized, false, {}, 0, 1, 0, 0},
                      {1.5, true, MicState::authorized, false, {}, -1, 0, -1, 0},
                      {2.89, true, MicState::authorized, false, {}, -1, 0, -1, 0},
                      {2.9, true, MicState::authorized, false, {}, -1, 0, -1, 1},
                      {4.4, true, MicState::authorized, false, {}, -1, 0, -1, 1},   // thread exists now
                      {4.5, true, MicState::authorized, false, {}, -1, 1, -1, 1}};  // 3.0 s after the grant
        // Here accessibility is off from the first poll, and the 3.0 s grace of a tap does not
        // apply: axBad is expected at 0. The card still waits for the 5 s, so it is absent at 3.0
        // and present at 6.0.
        QTest::newRow("accessibility withdrawn: bad at once, no listener while withdrawn")
            << false
            << Script{{0, false, MicState::authorized, false, {}, 0, 1, 0, 0},
                      {1.5, false, MicState::authorized, false, {}, 0, 1, 0, 0},
                      {3.0, false, MicState::authorized, false, {}, 0, 1, 0, 0},
                      {6.0, false, MicState::authorized, false, {}, 1, 1, 0, 0}};
        // With nothing bad the press must not leave a forced card behind; the check of forceRepair
        // in repairRule covers that as well.
        QTest::newRow("a mic fix while authorized changes nothing")
            << false << Script{{0, true, MicState::authorized, true, "fixMic", 0, 0, 0}};
    }

    // Plays one script against one model. The stored build is written before the model is made,
    // because buildChanged is settled at launch. Each step then moves the clock, sets the tap,
    // polls through apply(), presses the fix if there is one, and checks.
    void repairRule() {
        QFETCH(bool, updated);
        QFETCH(Script, script);
        Defaults defaults(freshPath());
        // An updated build can mean another build's value or no value, and the parity of n_, just
        // raised by freshPath, picks one. In a full run in order the first row has n_ = 1 and
        // stores "older", while the fourth has n_ = 4 and leaves the key absent.
        if (!updated)
            defaults.set(Permissions::kLastRunBuildKey, Permissions::currentBuild());
        else if (n_ % 2)
            defaults.set(Permissions::kLastRunBuildKey, QStringLiteral("older"));
        auto reader = std::make_shared<FakePermissionReader>();
        FakeProgramLauncher desktop;
        FakeHotkey hotkey;
        double now = 100;
        // The clock callback holds a reference to now, so assigning now is all it takes to move
        // the model's time. No timer is started here; the steps are the only polls.
        Permissions p(defaults, reader, desktop, hotkey.link(), [&now] { return now; });
        QCOMPARE(p.buildChanged(), updated);
        // Before the first poll the model reports input monitoring as granted and shows no card,
        // so a view drawn at launch does not begin with a complaint.
        QVERIFY(p.listenOK());
        QVERIFY(!p.showRepair());

        for (const Step& s : script) {
            now = 100 + s.t;
            // Has to precede apply(), which judges accessibility by the tap as well as by the
            // grant. Set afterwards, it would count only from the next step.
            hotkey.tapOK = s.tapOK;
            p.apply(s.mic == MicState::authorized, s.ax, false, false, s.mic, true);
            if (s.action == QLatin1String("fixAx"))
                p.fixAccessibility();
            else if (s.action == QLatin1String("fixMic"))
                p.fixMic();
            const QString where = QStringLiteral("at %1 s").arg(s.t);
            if (s.showRepair >= 0)
                QVERIFY2(p.showRepair() == bool(s.showRepair), qPrintable(where + " showRepair"));
            if (s.axBad >= 0)
                QVERIFY2(p.axBad() == bool(s.axBad), qPrintable(where + " axBad"));
            if (s.micBad >= 0)
                QVERIFY2(p.micBad() == bool(s.micBad), qPrintable(where + " micBad"));
            if (s.listenerStarts >= 0)
                QVERIFY2(hotkey.starts == s.listenerStarts, qPrintable(where + " listener starts"));
            QCOMPARE(p.micState(), s.mic);
            QCOMPARE(p.tapOK(), hotkey.tapOK);
            // Holds at each step, whatever the row checks: once neither is bad, a forced card is
            // dropped and the current build is the stored one. A tap that is down but within its
            // 3.0 s grace counts as not bad here.
            if (!p.axBad() && !p.micBad()) {
                QVERIFY(!p.forceRepair());
                QCOMPARE(defaults.getString(Permissions::kLastRunBuildKey), std::optional<QString>(Permissions::currentBuild()));
            }
        }
        // buildChanged keeps its launch value whatever was stored meanwhile.
        QCOMPARE(p.buildChanged(), updated);
    }

    // Where input monitoring is the keyboards' group (a Wayland session), keyboards this user may
    // not read are input monitoring's fault, not accessibility's: the accessibility chip stays
    // good and the repair concerns the group. No keyboard at all is neither: nothing to repair.
    void keyboardsAreNotAccessibility_data() {
        QTest::addColumn<bool>("group");     // input monitoring is a group (Wayland)
        QTest::addColumn<bool>("listenOK");
        QTest::addColumn<bool>("keyboard");  // there is a keyboard to listen to
        QTest::addColumn<bool>("tapOK");
        QTest::addColumn<bool>("ax");
        QTest::addColumn<bool>("axBad");
        QTest::addColumn<bool>("listenBad");
        QTest::addColumn<bool>("showRepair");  // after more than 5 s of it
        // Both the refusal and the failed tap are present, and only input monitoring gets the
        // blame: unreadable keyboards explain the failed tap, so axBad stays false.
        QTest::newRow("Wayland, keyboards refused, tap failed") << true << false << true << false << true << false << true << true;
        QTest::newRow("Wayland, keyboards refused, accessibility off") << true << false << true << false << false << true << true << true;
        // A working tap does not excuse the refusal: listenBad follows the keyboards' readability
        // and brings up the card by itself.
        QTest::newRow("Wayland, keyboards refused after the tap came up") << true << false << true << true << true << false << true << true;
        QTest::newRow("Wayland, no keyboard, tap waits") << true << false << false << true << true << false << false << false;
        // The counterpart of the first row: the keyboards can be read, so they do not explain the
        // failed tap, and the fault goes back to accessibility.
        QTest::newRow("Wayland, keyboards readable, tap failed") << true << true << true << false << true << true << false << true;
        QTest::newRow("Wayland, all good") << true << true << true << true << true << false << false << false;
        // Without a group to join, a refused listenOK is not reported as listenBad, and the failed
        // tap counts against accessibility even though listenOK is false.
        QTest::newRow("X display without XInput 2, tap failed") << false << false << true << false << true << true << false << true;
    }
    void keyboardsAreNotAccessibility() {
        QFETCH(bool, group);
        QFETCH(bool, listenOK);
        QFETCH(bool, keyboard);
        QFETCH(bool, tapOK);
        QFETCH(bool, ax);
        QFETCH(bool, axBad);
        QFETCH(bool, listenBad);
        QFETCH(bool, showRepair);
        Defaults defaults(freshPath());
        defaults.set(Permissions::kLastRunBuildKey, Permissions::currentBuild());
        auto reader = std::make_shared<FakePermissionReader>();
        // A non-empty command is what tells the model that input monitoring is a group here. The
        // other rows keep the fake reader's default.
        if (group)
            reader->listenCommand = QStringLiteral("sudo usermod -aG input \"$USER\"");
        FakeProgramLauncher desktop;
        FakeHotkey hotkey;
        hotkey.tapOK = tapOK;
        hotkey.tapFailed = !tapOK;
        double now = 0;
        Permissions p(defaults, reader, desktop, hotkey.link(), [&now] { return now; });
        // The polls must run long enough for the slowest fault to reach the card. A tap that turns
        // bad at 3.0 has been bad for 4.5 s at 7.5 and for 6.0 s at 9.0, and only the last is more
        // than 5.
        for (double t : {0.0, 1.5, 3.0, 4.5, 6.0, 7.5, 9.0}) {
            now = t;
            p.apply(true, ax, false, false, MicState::authorized, listenOK, keyboard);
        }
        QCOMPARE(p.axBad(), axBad);
        QCOMPARE(p.listenBad(), listenBad);
        QCOMPARE(p.noKeyboard(), !keyboard);
        QCOMPARE(p.showRepair(), showRepair);
        QVERIFY(!p.micBad());
        // Good again: the card goes, and this build is stored as one in which everything worked.
        hotkey.tapOK = true;
        hotkey.tapFailed = false;
        // The key was stored before the model was made. Removing it first means that the check
        // below can pass only if this good poll writes it again.
        defaults.remove(Permissions::kLastRunBuildKey);
        p.apply(true, true, false, false, MicState::authorized, true, true);
        QVERIFY(!p.axBad());
        QVERIFY(!p.listenBad());
        QVERIFY(!p.showRepair());
        QCOMPARE(defaults.getString(Permissions::kLastRunBuildKey), std::optional<QString>(Permissions::currentBuild()));
    }

    // The poll reads "no keyboard" from the reader: no keyboard is no refusal.
    void pollTellsNoKeyboardFromARefusal() {
        Defaults defaults(freshPath());
        auto reader = std::make_shared<FakePermissionReader>();
        reader->listenCommand = QStringLiteral("sudo usermod -aG input \"$USER\"");
        reader->listen = false;
        reader->keyboard = false;
        FakeProgramLauncher desktop;
        FakeHotkey hotkey;
        // No clock is injected, and start() drives the polls. Their results reach the model later,
        // so each new state is waited for instead of checked straight after the call.
        Permissions p(defaults, reader, desktop, hotkey.link());
        p.start();
        QVERIFY(TestSupport::waitUntil([&] { return p.noKeyboard(); }));
        QVERIFY(!p.listenOK());
        QVERIFY(!p.listenBad());
        // Only the keyboard's presence changes, listen stays false: the same unreadable state
        // turns from "nothing to listen to" into a refusal.
        reader->keyboard = true;  // a keyboard this user may not read
        p.refresh();
        QVERIFY(TestSupport::waitUntil([&] { return !p.noKeyboard(); }));
        QVERIFY(p.listenBad());
        reader->listen = true;
        p.refresh();
        QVERIFY(TestSupport::waitUntil([&] { return p.listenOK(); }));
        QVERIFY(!p.listenBad());
    }

    // A failed tap drops the listener's thread; every later poll tries again.
    void failedTapIsRetriedEveryPoll() {
        Defaults defaults(freshPath());
        FakeProgramLauncher desktop;
        FakeHotkey hotkey;
        // Each start leaves no thread, so every poll past the delay finds none and tries again.
        // The poll at 0 only notes the grant, since the 1.4 s before a start have not passed yet.
        hotkey.startMakesThread = false;
        hotkey.tapFailed = true;
        double now = 0;
        Permissions p(defaults, std::make_shared<FakePermissionReader>(), desktop, hotkey.link(), [&now] { return now; });
        for (int i = 0; i < 4; ++i) {
            now = 1.5 * i;
            p.apply(true, true, false, false, MicState::authorized, true);
        }
        QCOMPARE(hotkey.starts, 3);  // 1.5, 3.0 and 4.5 s after the grant at 0
        QVERIFY(p.tapFailed());
        // At the last poll, 4.5 s after the grant, the tap is past its 3.0 s grace as well, so the
        // failure counts as bad accessibility.
        QVERIFY(p.axBad());
    }

    // "重新檢查": the grants read now, the listener started at once when accessibility is on and
    // none runs (a poll would wait kStartListenerAfter after the grant), the outcome published
    // once the listener's tap came up or its thread ended.
    void recheck_data() {
        QTest::addColumn<bool>("ax");
        QTest::addColumn<bool>("running");    // a listener with a working tap already
        QTest::addColumn<bool>("tapWorks");   // what a start brings
        QTest::addColumn<int>("starts");
        QTest::addColumn<bool>("failed");     // recheckFailed afterwards
        QTest::newRow("just granted, the tap comes up") << true << false << true << 1 << false;
        // Only a start whose tap did not come up is a failed recheck. With accessibility off, as
        // in the last row, nothing was tried, so recheckFailed stays false.
        QTest::newRow("just granted, the tap fails again") << true << false << false << 1 << true;
        QTest::newRow("listener running: no second one") << true << true << true << 0 << false;
        QTest::newRow("accessibility off: nothing started") << false << false << true << 0 << false;
    }
    void recheck() {
        QFETCH(bool, ax);
        QFETCH(bool, running);
        QFETCH(bool, tapWorks);
        QFETCH(int, starts);
        QFETCH(bool, failed);
        Defaults defaults(freshPath());
        auto reader = std::make_shared<FakePermissionReader>();
        reader->ax = ax;
        FakeProgramLauncher desktop;
        // The listener makes its tap on a thread of its own, a moment after the start.
        std::atomic<bool> thread = running, tapOK = running, tapFailed = !running;
        // The listener's thread writes these values while the model reads them, hence atomics and
        // a link of its own instead of FakeHotkey's plain fields.
        std::atomic<int> started = 0;
        std::thread listener;
        Permissions::HotkeyLink link{[&] { return thread.load(); }, [&] { return tapOK.load(); },
                                     [&] { return tapFailed.load(); },
                                     [&] {
                                         ++started;
                                         // Set before the thread is launched, so the model finds a
                                         // listener running as soon as the start returns and does
                                         // not take the short gap for one that has ended.
                                         thread = true;
                                         listener = std::thread([&, tapWorks] {
                                             // Keeps the outcome open for a while, so the recheck
                                             // has to wait for the tap; reporting straight after
                                             // the start would give the wrong result.
                                             QThread::msleep(80);
                                             // The tap's outcome is written before the thread flag
                                             // falls. Whoever sees the thread gone can therefore
                                             // rely on the two tap flags being final.
                                             tapOK = tapWorks;
                                             tapFailed = !tapWorks;
                                             thread = tapWorks;
                                         });
                                     }};
        // The clock stays at 0 for the whole test, so the 1.4 s before a poll's start cannot pass.
        // A listener that starts here was started by recheck() itself.
        double now = 0;
        Permissions p(defaults, reader, desktop, link, [&now] { return now; });
        // The last poll saw accessibility off (or the grant is brand new).
        p.apply(true, false, false, false, MicState::authorized, true);
        QSignalSpy checking(&p, &Permissions::recheckingChanged);
        p.recheck();
        QVERIFY(p.rechecking());
        p.recheck();  // pressed again while it runs: nothing more
        QVERIFY(TestSupport::waitUntil([&] { return !p.rechecking(); }, 3000));
        // The thread uses locals of this function, and destroying a std::thread that is still
        // joinable ends the program. Rows without a start have nothing to join.
        if (listener.joinable())
            listener.join();
        // One change to true and one back to false; the second press added neither.
        QCOMPARE(checking.count(), 2);
        QCOMPARE(p.ax(), ax);
        QCOMPARE(started.load(), starts);
        QCOMPARE(p.recheckFailed(), failed);
        QCOMPARE(p.tapFailed(), !tapOK.load());
        QCOMPARE(p.tapOK(), tapOK.load());

        if (failed) {
            // A later poll finds the listener running: the outcome line goes with the failure.
            tapOK = true;
            tapFailed = false;
            thread = true;
            p.apply(true, true, false, false, MicState::authorized, true);
            QVERIFY(!p.recheckFailed());
        }
    }

    // Walks one model through the fixes in turn. The launcher's list keeps growing, so the
    // expected sizes are totals: 1 after the microphone pane, 2 after the accessibility pane, and
    // still 2 after input monitoring.
    void fixActions() {
        Defaults defaults(freshPath());
        defaults.set(Permissions::kLastRunBuildKey, Permissions::currentBuild());
        auto reader = std::make_shared<FakePermissionReader>();
        FakeProgramLauncher desktop;
        desktop.setInstalled({"gnome-control-center", "pavucontrol"});
        FakeHotkey hotkey;
        double now = 0;
        Permissions p(defaults, reader, desktop, hotkey.link(), [&now] { return now; });

        p.apply(false, true, false, false, MicState::denied, true);
        p.fixMic();
        QCOMPARE(desktop.started(), (QList<FakeProgramLauncher::Started>{{"/usr/bin/gnome-control-center", {"sound"}}}));

        // Undecided: the request, then a poll with whatever the system now says.
        p.apply(false, true, false, false, MicState::notDetermined, true);
        // Set before the press, so that the poll after the request reads the new answer. The
        // model's timer was not started, so p.mic() can turn true only through the poll that
        // fixMic() itself causes.
        reader->mic = MicState::authorized;
        p.fixMic();
        QCOMPARE(reader->micRequests.load(), 1);
        QVERIFY(TestSupport::waitUntil([&] { return p.mic(); }));
        QCOMPARE(p.micState(), MicState::authorized);

        // Accessibility off: the prompt on the queue, the pane a second later.
        reader->ax = false;
        p.apply(true, false, false, false, MicState::authorized, true);
        p.fixAccessibility();
        QVERIFY(TestSupport::waitUntil([&] { return reader->axPrompts.load() == 1; }));
        // Still only the microphone pane: the prompt has been made, but the accessibility pane
        // must not have opened along with it.
        QCOMPARE(desktop.started().size(), 1);
        QVERIFY(TestSupport::waitUntil([&] { return desktop.started().size() == 2; }, 3000));
        QCOMPARE(desktop.started().last(), (FakeProgramLauncher::Started{"/usr/bin/gnome-control-center", {"universal-access"}}));

        // Input monitoring: asked only while refused; its pane has no program here.
        reader->listen = false;
        p.requestListen();
        QVERIFY(TestSupport::waitUntil([&] { return reader->listenRequests.load() == 1; }));
        reader->listen = true;
        p.requestListen();
        // A request that should not come cannot be waited for, so the queue gets 100 ms in which a
        // second one would show up in the count.
        QTest::qWait(100);
        QCOMPARE(reader->listenRequests.load(), 1);
        QCOMPARE(desktop.started().size(), 2);
    }

    void settingsPanes_data() {
        QTest::addColumn<QString>("desktop");  // XDG_CURRENT_DESKTOP
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("expected");  // program path, then arguments; empty: nothing
        const QStringList all = {"gnome-control-center", "systemsettings", "pavucontrol"};
        const QStringList xfce = {"xfce4-accessibility-settings", "xfce4-keyboard-settings", "pavucontrol"};
        QTest::newRow("Xfce: accessibility") << "XFCE" << xfce << "ax" << QStringList{"/usr/bin/xfce4-accessibility-settings"};
        QTest::newRow("Xfce: keyboard shortcuts") << "XFCE" << xfce << "dictation" << QStringList{"/usr/bin/xfce4-keyboard-settings"};
        QTest::newRow("Xfce: microphones in the mixer") << "XFCE" << xfce << "mic" << QStringList{"/usr/bin/pavucontrol", "--tab=4"};
        // With both sets installed, the running desktop's own program wins over GNOME's.
        QTest::newRow("Xfce before GNOME's program") << "XFCE" << (xfce + all) << "ax" << QStringList{"/usr/bin/xfce4-accessibility-settings"};
        QTest::newRow("MATE: input page") << "MATE" << QStringList{"mate-volume-control", "pavucontrol"} << "mic"
                                          << QStringList{"/usr/bin/mate-volume-control", "--page=input"};
        QTest::newRow("MATE: assistive technologies") << "MATE" << QStringList{"mate-at-properties"} << "ax"
                                                      << QStringList{"/usr/bin/mate-at-properties"};
        QTest::newRow("Cinnamon: keyboard") << "X-Cinnamon" << QStringList{"cinnamon-settings"} << "dictation"
                                            << QStringList{"/usr/bin/cinnamon-settings", "keyboard"};
        // LXQt's mixer cannot show accessibility, so the search goes on to the general programs.
        // The Xfce row with only pavucontrol finds nothing there either and opens nothing.
        QTest::newRow("LXQt: no accessibility pane, GNOME's program") << "LXQt" << QStringList{"pavucontrol-qt", "gnome-control-center"} << "ax"
                                                                      << QStringList{"/usr/bin/gnome-control-center", "universal-access"};
        QTest::newRow("LXQt: mixer") << "LXQt" << QStringList{"pavucontrol-qt", "pavucontrol"} << "mic" << QStringList{"/usr/bin/pavucontrol-qt"};
        QTest::newRow("ubuntu:GNOME, any case") << "ubuntu:gnome" << all << "dictation" << QStringList{"/usr/bin/gnome-control-center", "keyboard"};
        // The variable is a list separated by colons. Budgie comes first in it, so its program is
        // taken although GNOME's is installed too.
        QTest::newRow("Budgie:GNOME") << "Budgie:GNOME" << (all + QStringList{"budgie-control-center"}) << "ax"
                                      << QStringList{"/usr/bin/budgie-control-center", "universal-access"};
        QTest::newRow("Xfce without its settings") << "XFCE" << QStringList{"pavucontrol"} << "ax" << QStringList{};
        QTest::newRow("mic, GNOME") << "" << all << "mic" << QStringList{"/usr/bin/gnome-control-center", "sound"};
        QTest::newRow("mic, KDE") << "" << QStringList{"systemsettings", "pavucontrol"} << "mic"
                                  << QStringList{"/usr/bin/systemsettings", "kcm_pulseaudio"};
        QTest::newRow("mic, mixer only") << "" << QStringList{"pavucontrol"} << "mic"
                                         << QStringList{"/usr/bin/pavucontrol", "--tab=4"};
        QTest::newRow("ax, KDE") << "" << QStringList{"systemsettings"} << "ax"
                                 << QStringList{"/usr/bin/systemsettings", "kcm_access"};
        QTest::newRow("ax, mixer only") << "" << QStringList{"pavucontrol"} << "ax" << QStringList{};
        QTest::newRow("listen") << "" << all << "listen" << QStringList{};
        QTest::newRow("speech") << "" << all << "speech" << QStringList{};
        QTest::newRow("dictation, GNOME: the keyboard shortcuts") << "" << all << "dictation"
                                                                  << QStringList{"/usr/bin/gnome-control-center", "keyboard"};
        QTest::newRow("dictation, KDE") << "" << QStringList{"systemsettings"} << "dictation"
                                        << QStringList{"/usr/bin/systemsettings", "kcm_keys"};
        QTest::newRow("unknown key") << "" << all << "unknown" << QStringList{};
        QTest::newRow("nothing installed") << "" << QStringList{} << "mic" << QStringList{};
    }

    void settingsPanes() {
        QFETCH(QString, desktop);
        QFETCH(QStringList, installed);
        QFETCH(QString, key);
        QFETCH(QStringList, expected);
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        FakeProgramLauncher launcher;
        launcher.setInstalled(installed);
        QObject context;
        // Empty until the callback has run, which tells "not answered yet" from the answer false.
        std::optional<bool> opened;
        SettingsPanes::open(launcher, key, &context, [&opened](bool o) { opened = o; });
        QVERIFY(TestSupport::waitUntil([&] { return opened.has_value(); }));
        QCOMPARE(*opened, !expected.isEmpty());
        if (expected.isEmpty()) {
            QVERIFY(launcher.started().isEmpty());
        } else {
            QCOMPARE(launcher.started().size(), 1);
            QCOMPARE(launcher.started().first().program, expected.first());
            // The expected list holds the path first: {"/usr/bin/pavucontrol", "--tab=4"} is
            // compared as that program with the single argument "--tab=4".
            QCOMPARE(launcher.started().first().arguments, expected.mid(1));
        }
        // Known is not the same as openable: "listen" and "speech" open nothing in the rows above,
        // yet they count as known keys.
        QCOMPARE(SettingsPanes::isKnownKey(key), key != QLatin1String("unknown"));
        // The variable belongs to the whole process, so it is removed before the tests that
        // follow.
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // A settings button never fails in silence: a known pane no program here shows is announced
    // (the views say so where the button was), an opened one and an unknown key are not.
    void missedPaneIsAnnounced() {
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");
        Defaults defaults(freshPath());
        FakeProgramLauncher launcher;
        launcher.setInstalled({"xfce4-keyboard-settings"});
        FakeHotkey hotkey;
        Permissions p(defaults, std::make_shared<FakePermissionReader>(), launcher, hotkey.link());
        QSignalSpy missed(&p, &Permissions::settingsNotOpened);
        p.openSettings(QStringLiteral("ax"));
        p.openSettings(QStringLiteral("dictation"));
        p.openSettings(QStringLiteral("unknown"));
        // The state must be denied before the press: while undecided, fixMic() would ask for
        // access instead of opening a pane.
        p.apply(false, true, false, false, MicState::denied, true);
        p.fixMic();  // denied: the microphone pane, which Xfce shows in a mixer not installed here
        // Of the four calls, "ax" and "mic" are misses, "dictation" opens its program, and the
        // unknown key is passed over in silence.
        QCOMPARE(missed.count(), 2);
        QCOMPARE(missed.at(0).at(0).toString(), QStringLiteral("ax"));
        QCOMPARE(missed.at(1).at(0).toString(), QStringLiteral("mic"));
        QCOMPARE(launcher.started(), (QList<FakeProgramLauncher::Started>{{"/usr/bin/xfce4-keyboard-settings", {}}}));
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // Settings programs that start and end with a failure at once (another desktop's program, one
    // missing a part) opened nothing: once every one was tried the miss is announced, so the view
    // says what to open by hand. One that runs on is no miss.
    void failingPaneProgramsAreAMiss() {
        const QString bin = TestSupport::sandboxRoot() + QStringLiteral("/failing-panes");
        const QString record = bin + QStringLiteral("/started");
        QVERIFY(QDir().mkpath(bin));
        // Writes a small script that appends its own name to the record and then runs the body, so
        // the record shows which programs were started and in what order. The owner's execute
        // right is needed for it to count as a program.
        const auto install = [&](const QString& name, const QString& body) {
            QFile f(bin + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QStringLiteral("#!/bin/sh\necho %1 >> '%2'\n%3\n").arg(name, record, body).toUtf8());
            f.close();
            QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        };
        install(QStringLiteral("gnome-control-center"), QStringLiteral("exit 1"));
        install(QStringLiteral("systemsettings"), QStringLiteral("exit 1"));
        install(QStringLiteral("xfce4-keyboard-settings"), QStringLiteral("exit 0"));
        const QByteArray path = qgetenv("PATH");
        // Replaces the search path instead of extending it, so no settings program of the real
        // system can be found. The scripts still run: their shell is named by its full path and
        // echo is built into it.
        qputenv("PATH", bin.toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        Defaults defaults(freshPath());
        ProcessLauncher launcher;
        FakeHotkey hotkey;
        Permissions p(defaults, std::make_shared<FakePermissionReader>(), launcher, hotkey.link());
        QSignalSpy missed(&p, &Permissions::settingsNotOpened);
        p.openSettings(QStringLiteral("ax"));
        QVERIFY(missed.wait(5000));
        QCOMPARE(missed.count(), 1);
        QCOMPARE(missed.at(0).at(0).toString(), QStringLiteral("ax"));
        QFile started(record);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // Each failing program was tried exactly once, GNOME's first, and the miss came only after
        // the second had failed too.
        QCOMPARE(started.readAll(), QByteArray("gnome-control-center\nsystemsettings\n"));

        qputenv("XDG_CURRENT_DESKTOP", "XFCE");
        p.openSettings(QStringLiteral("dictation"));
        // This program also ends at once, but with exit code 0, which counts as opened. The
        // absence of a signal can only be shown by waiting a while, here half of the launcher's
        // watch time.
        QVERIFY(!missed.wait(ProgramLauncher::kWatchMs / 2));
        QCOMPARE(missed.count(), 1);
        qputenv("PATH", path);
        qunsetenv("XDG_CURRENT_DESKTOP");
    }

    // The timer-driven poll publishes each field only when it changes.
    void pollPublishesOnlyChanges() {
        Defaults defaults(freshPath());
        auto reader = std::make_shared<FakePermissionReader>();
        // Differs from the model's initial true, so the first poll has exactly one change to
        // publish for this field.
        reader->listen = false;
        FakeProgramLauncher desktop;
        FakeHotkey hotkey;
        Permissions p(defaults, reader, desktop, hotkey.link());
        QSignalSpy listen(&p, &Permissions::listenOKChanged);
        QSignalSpy mic(&p, &Permissions::micChanged);
        QSignalSpy state(&p, &Permissions::micStateChanged);
        QSignalSpy ax(&p, &Permissions::axChanged);
        QSignalSpy repair(&p, &Permissions::showRepairChanged);
        QVERIFY(p.listenOK());
        p.start();
        QVERIFY(TestSupport::waitUntil([&] { return reader->micReads.load() >= 1 && p.mic(); }));
        for (int i = 0; i < 5; ++i)
            p.refresh();
        // One read from the first poll and five from the refreshes make 6. The timer may add more,
        // hence "at least".
        QVERIFY(TestSupport::waitUntil([&] { return reader->micReads.load() >= 6; }));
        // A read is counted before its result reaches the main thread; the pause lets the last
        // results arrive, so that a repeated signal would be in the counts.
        QTest::qWait(50);
        QVERIFY(!p.listenOK());
        QCOMPARE(listen.count(), 1);
        QCOMPARE(mic.count(), 1);
        QCOMPARE(state.count(), 1);
        QCOMPARE(ax.count(), 1);
        // The refused input monitoring is no fault without a group to join, and the tap is still
        // within its grace. No build is stored, so anything bad would have shown the card at once.
        QCOMPARE(repair.count(), 0);
        QVERIFY(!p.dictationOn());
        QVERIFY(!p.speech());
    }
};

// A class with Q_OBJECT that is defined in a .cpp file needs its generated .moc included after the
// class, as done below.
SHUOJIAN_TEST_MAIN(PermissionsTest)
#include "test_permissions.moc"
