// The launch against fakes: the order of the steps, the first window by onboarding state and
// login start, the permission asks, the status refresh and drain, the 30-second tick, the taskbar
// ("Dock") policy, the login-item default, reopen and contact, and settings of the wrong type.
#include "app/AppDelegate.h"
#include "tests/dictation/DictationRig.h"
#include "tests/support/TestSettings.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>

namespace {
// Stands in for the shell around AppDelegate: fields hold what the hooks answer, `calls` and the
// counters hold what was asked. The hooks keep a pointer to the Rig, so it has to outlive the
// AppDelegate; tests declare it first for that reason.
struct Rig {
    QTemporaryDir dir;
    // Members are built in declaration order, so `dir` has to stay above this line: the path is
    // taken from it. On the way out the settings object goes before its folder is deleted.
    Defaults defaults{dir.path() + QStringLiteral("/settings.json")};
    QStringList calls;  // main-thread steps, in order
    std::mutex lock;
    // Counted rather than noted in `calls`: the hooks that take a stop token touch atomics alone,
    // so they may run off the main thread while `calls` stays without a lock. Their place in the
    // order of steps is therefore not recorded.
    std::atomic<int> refreshes{0};
    std::atomic<int> drains{0};
    std::atomic<int> stores{0};  // drains asked to send nothing
    std::atomic<int> handed{0};
    std::atomic<bool> refreshOK{true};
    std::atomic<int> queued{0};
    bool online = true;
    bool taskbar = true;
    bool loginExists = false;
    bool mainVisible = false;
    bool mainExists = false;
    Status loginResult = Status::success();
    // 0 is the undecided state that the tests of the asks set, here and in `micStatus`; both
    // defaults differ from it.
    int speechStatus = 2;
    int micStatus = 3;
    // Holds the microphone callback so that a test can give the answer later. Empty until
    // `requestMic` has run, and calling an empty std::function throws.
    std::function<void()> micDone;

    void note(const QString& s) { calls << s; }
    // Each lambda reads the Rig's fields when it is called, so a test can change `mainExists` or
    // `online` after the AppDelegate is built. Tests that need another answer replace single hooks
    // in the returned struct before passing it on.
    AppDelegate::Hooks hooks() {
        AppDelegate::Hooks h;
        h.migrateOutputLanguage = [this](const QString& lang) { note(QStringLiteral("migrate ") + lang); };
        h.recoverBackups = [this] { note(QStringLiteral("recover")); };
        h.cleanQueue = [this] { note(QStringLiteral("clean")); };
        h.installStatusItem = [this] { note(QStringLiteral("statusItem")); };
        h.verifyStatusItem = [this] { note(QStringLiteral("verifyItem")); };
        h.startUpdates = [this] { note(QStringLiteral("updates")); };
        h.startAnnouncements = [this] { note(QStringLiteral("announcements")); };
        h.startVocabularySync = [this] { note(QStringLiteral("vocabulary")); };
        h.wireHotkey = [this] { note(QStringLiteral("hotkey")); };
        h.startPermissions = [this] { note(QStringLiteral("permissions")); };
        h.refreshPermissions = [this] { note(QStringLiteral("permissionsRefresh")); };
        h.speechAuthorization = [this] { return speechStatus; };
        // Answers inside the call, unlike `requestMic`, which keeps its callback back. A launch
        // that waits for the speech answer therefore goes straight on.
        h.requestSpeech = [this](std::function<void()> done) {
            note(QStringLiteral("askSpeech"));
            done();
        };
        h.micAuthorization = [this] { return micStatus; };
        h.requestMic = [this](std::function<void()> done) {
            note(QStringLiteral("askMic"));
            micDone = done;
        };
        h.refreshUsage = [this](std::stop_token) {
            ++refreshes;
            return refreshOK.load();
        };
        // The conditional yields the chosen counter itself, not a copy, so one call raises exactly
        // one of the two: `drains` when sending is allowed, `stores` when it is not.
        h.drainQueue = [this](std::stop_token, bool send) { ++(send ? drains : stores); };
        h.queueFiles = [this] { return queued.load(); };
        h.handedOut = [this] { return handed.load(); };
        h.online = [this] { return online; };
        h.setQueueCount = [this](int n) { note(QStringLiteral("queueCount ") + QString::number(n)); };
        h.refreshQueueCount = [this] { note(QStringLiteral("pendingCard")); };
        h.activate = [this] { note(QStringLiteral("activate")); };
        h.openWindow = [this](const QString& id) {
            note(QStringLiteral("open ") + id);
            return true;
        };
        h.mainWindowVisible = [this] { return mainVisible; };
        h.mainWindowExists = [this] { return mainExists; };
        h.raiseMainWindow = [this] { note(QStringLiteral("raiseMain")); };
        h.setMainTab = [this](const QString& tab) { note(QStringLiteral("tab ") + tab); };
        h.taskbarShown = [this] { return taskbar; };
        // Stores the new state as well as noting it, so `taskbarShown` agrees afterwards and a
        // repeated request for the same state can be seen to do nothing.
        h.setTaskbarShown = [this](bool s) {
            taskbar = s;
            note(QStringLiteral("taskbar ") + (s ? QStringLiteral("on") : QStringLiteral("off")));
        };
        h.loginItemExists = [this] { return loginExists; };
        // Leaves `loginExists` as it was, even on success. A second attempt that is held back is
        // therefore not explained by an entry having appeared.
        h.registerLoginItem = [this] {
            note(QStringLiteral("registerLogin"));
            return loginResult;
        };
        // Log lines share the list with the steps, so an unexpected one breaks the tests that
        // compare the whole list.
        h.log = [this](const QString& line) { note(QStringLiteral("log ") + line); };
        return h;
    }
};

// Runs a launch up to launchTaskFinished and returns false after 8 s without it. The spy's wait
// counts signals that arrive during the wait, so the signal has to come from the event loop and
// not from within didFinishLaunching. The limit leaves room for the microphone delay of about 3 s.
bool runLaunch(AppDelegate& app, bool login, bool contact = false) {
    QSignalSpy done(&app, &AppDelegate::launchTaskFinished);
    app.didFinishLaunching(login, contact);
    return done.wait(8000);
}
}  // namespace

// Qt Test runs the private slots one by one, and a slot ending in `_data` supplies the rows for
// its namesake. Every test builds its own Rig, so settings and recorded calls do not carry over
// from one to the next.
class TestAppDelegate : public QObject {
    Q_OBJECT
private slots:
    void firstLaunchOpensOnboardingAndDefaultsTheLoginItem() {
        Rig rig;
        rig.queued = 2;
        rig.speechStatus = 0;  // undecided: still not asked before onboarding
        rig.micStatus = 0;
        AppDelegate app(rig.defaults, rig.hooks());
        QVERIFY(runLaunch(app, false));
        // The full list is compared, so it also shows what must be absent: no permission ask, no
        // pending card and no log line. The language is read from L10n, which keeps the test
        // independent of the machine's language.
        const QStringList expected{
            QStringLiteral("migrate ") + L10n::currentLanguage(),
            QStringLiteral("recover"), QStringLiteral("clean"), QStringLiteral("statusItem"),
            QStringLiteral("registerLogin"), QStringLiteral("updates"), QStringLiteral("announcements"),
            QStringLiteral("vocabulary"), QStringLiteral("hotkey"), QStringLiteral("permissions"),
            QStringLiteral("activate"), QStringLiteral("open onboarding"), QStringLiteral("queueCount 2")};
        QCOMPARE(rig.calls, expected);
        QCOMPARE(rig.refreshes.load(), 1);
        QCOMPARE(rig.drains.load(), 1);
        QCOMPARE(rig.defaults.getBool(QStringLiteral("loginItemDefaulted")), std::optional<bool>(true));
        // The single automatic microphone ask is not used up before onboarding, although the
        // microphone is undecided here; a later launch can still make it.
        QVERIFY(!rig.defaults.contains(QStringLiteral("micAutoAsked")));
        // The taskbar step and the item check come later.
        QVERIFY(TestSupport::waitUntil([&] { return rig.calls.contains(QStringLiteral("verifyItem")); }, 3000));
    }

    void laterLaunches() {
        struct Case {
            const char* name;
            bool login;
            bool loginDefaulted;
            QStringList windowCalls;
        };
        // Both cases are onboarded with the login default already marked, so the launches differ
        // in `login` alone.
        const QList<Case> cases{
            {"by the user", false, true, {QStringLiteral("activate"), QStringLiteral("open main")}},
            {"at login", true, true, {}},
        };
        for (const Case& c : cases) {
            Rig rig;
            rig.defaults.set(QStringLiteral("onboarded"), true);
            rig.defaults.set(QStringLiteral("loginItemDefaulted"), c.loginDefaulted);
            rig.queued = 3;
            AppDelegate app(rig.defaults, rig.hooks());
            QVERIFY2(runLaunch(app, c.login), c.name);
            // The first window follows the permissions step directly. For a launch by the user,
            // the two entries after this index have to be "activate" and "open main".
            const qsizetype at = rig.calls.indexOf(QStringLiteral("permissions"));
            QCOMPARE(rig.calls.mid(at + 1, c.windowCalls.size()), c.windowCalls);
            QVERIFY2(!rig.calls.contains(QStringLiteral("registerLogin")), c.name);
            QVERIFY2(!rig.calls.contains(QStringLiteral("open onboarding")), c.name);
            // Onboarded: the pending-resend card follows the count.
            QCOMPARE(rig.calls.mid(rig.calls.size() - 2), (QStringList{QStringLiteral("queueCount 3"), QStringLiteral("pendingCard")}));
        }
    }

    // A settings file that cannot hold the settings is passed on to be told: once the launch is
    // over (after the pending-resend card, which a notice would hold back), and after every change
    // while it lasts; nothing once a change was saved again.
    void settingsThatCannotBeSaved_data() {
        // Chooses between two failures: true leaves a readable file on a disk without room, false
        // leaves a path that cannot be read as a file at all.
        QTest::addColumn<bool>("full");
        QTest::newRow("full disk") << true;
        QTest::newRow("a folder in the file's place") << false;
    }
    void settingsThatCannotBeSaved() {
        QFETCH(bool, full);
        Rig rig;
        FullDisk disk("injected", rig.dir.path() + QStringLiteral("/config"));
        const QString path = disk.folder() + QStringLiteral("/settings.json");
        {
            // Writes a good file with the ordinary file calls. The scope ends this object before
            // the file is spoiled, so the settings under test are the ones that meet the failure.
            Defaults first(path);
            QVERIFY(first.set(QStringLiteral("onboarded"), true));
            QVERIFY(first.set(QStringLiteral("loginItemDefaulted"), true));
        }
        if (full) {
            QVERIFY(disk.fill());
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        }
        // Built after the damage, so it reads what a launch would find. The file calls come from
        // `disk`, which is how the full disk reaches its writes.
        Defaults settings(path, disk.calls());
        if (full)
            QVERIFY(settings.set(QStringLiteral("micAutoAsked"), true));  // a write at launch fails
        rig.queued = 1;
        AppDelegate::Hooks hooks = rig.hooks();
        // Turns each report into an entry in `calls`, so its place after the count and the card
        // can be checked. An empty optional means that the settings are saved again.
        hooks.settingsProblem = [&rig](const std::optional<FileProblem>& p) {
            rig.note(!p ? QStringLiteral("settings ok")
                        : p->kind == FileProblem::Kind::diskFull ? QStringLiteral("settings full ") + p->path
                        : p->kind == FileProblem::Kind::unreadable ? QStringLiteral("settings unreadable ") + p->path
                                                                     : QStringLiteral("settings other"));
        };
        AppDelegate app(settings, std::move(hooks));
        // The two failures name different paths: a full disk is reported with its folder, an
        // unreadable file with the file's own path.
        const QString told = full ? QStringLiteral("settings full ") + disk.folder() : QStringLiteral("settings unreadable ") + path;
        QVERIFY(runLaunch(app, true));
        // Unreadable settings say nothing of onboarding: the guide opens, no card is offered.
        const QStringList end = full ? QStringList{QStringLiteral("queueCount 1"), QStringLiteral("pendingCard"), told}
                                     : QStringList{QStringLiteral("queueCount 1"), told};
        QCOMPARE(rig.calls.mid(rig.calls.size() - end.size()), end);
        QCOMPARE(rig.calls.count(told), 1);
        // `set` is expected to return true although nothing can be written; the failure shows
        // through the hook alone. The second report is waited for, since it need not arrive within
        // the call.
        QVERIFY(settings.set(QStringLiteral("sound"), false));
        QVERIFY(TestSupport::waitUntil([&] { return rig.calls.count(told) == 2; }));
        if (!full)
            return;
        disk.free();
        // The first write after room is made brings the report with no problem, so the list ends
        // in "settings ok".
        QVERIFY(settings.set(QStringLiteral("sound"), true));
        QVERIFY(TestSupport::waitUntil([&] { return rig.calls.last() == QStringLiteral("settings ok"); }));
    }

    void failedStatusRefreshSkipsTheDrain() {
        Rig rig;
        rig.refreshOK = false;
        AppDelegate app(rig.defaults, rig.hooks());
        QVERIFY(runLaunch(app, false));
        // The queue is empty and the service online, yet the launch asks for the status once. A
        // tick in that same state asks nothing, as the first row of tick_data shows.
        QCOMPARE(rig.refreshes.load(), 1);
        QCOMPARE(rig.drains.load(), 0);
    }

    // The default turns start at login on only where there is no entry at all: one that is on (an
    // earlier installation) or that the user switched off is left as it is, also when the
    // settings are new or were reset. Either way it is marked, and offered once.
    void loginItemDefault_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("registers");
        QTest::newRow("no entry") << int(LoginItem::State::notRegistered) << true;
        QTest::newRow("on") << int(LoginItem::State::enabled) << false;
        QTest::newRow("switched off by the user") << int(LoginItem::State::disabled) << false;
    }
    void loginItemDefault() {
        QFETCH(int, state);
        QFETCH(bool, registers);
        Rig rig;
        FakeLoginItem item;
        item.current = LoginItem::State(state);
        AppDelegate::Hooks hooks = rig.hooks();
        // An entry that the user switched off still exists: anything but notRegistered counts.
        // This is what keeps the default from turning it on again.
        hooks.loginItemExists = [&item] { return item.state() != LoginItem::State::notRegistered; };
        hooks.registerLoginItem = [&item] { return item.enable(); };
        AppDelegate app(rig.defaults, std::move(hooks));
        app.applyLoginItemDefault();
        // The second call checks that the default is offered once: with no entry at first,
        // `enableCalls` stays at 1; in the other rows it stays at 0.
        app.applyLoginItemDefault();
        QCOMPARE(item.enableCalls, registers ? 1 : 0);
        QCOMPARE(item.state(), registers ? LoginItem::State::enabled : LoginItem::State(state));
        QCOMPARE(rig.defaults.getBool(QStringLiteral("loginItemDefaulted")), std::optional<bool>(true));
    }

    void loginItemDefaultThatFailsIsNotRetried() {
        // An unwritable autostart folder: logged once, never retried.
        Rig rig;
        rig.loginResult = Error::posix(EACCES, QStringLiteral("autostart"));
        AppDelegate app(rig.defaults, rig.hooks());
        app.applyLoginItemDefault();
        app.applyLoginItemDefault();
        QCOMPARE(rig.calls.count(QStringLiteral("registerLogin")), 1);
        // The log line has to be the last entry, so the second call added nothing after it. Its
        // start alone is compared, which leaves the wording of the error free.
        QVERIFY(rig.calls.last().startsWith(QStringLiteral("log 登入項目")));
        // The mark is stored although registering failed, and that is what holds back another try
        // at a later launch.
        QCOMPARE(rig.defaults.getBool(QStringLiteral("loginItemDefaulted")), std::optional<bool>(true));
    }

    void permissionAsksAfterOnboarding() {
        // Captions on (absent) and speech undecided: asked; microphone undecided: asked about 3 s
        // after the first window, and marked even before the answer.
        Rig rig;
        rig.defaults.set(QStringLiteral("onboarded"), true);
        rig.speechStatus = 0;
        rig.micStatus = 0;
        AppDelegate app(rig.defaults, rig.hooks());
        QElapsedTimer t;
        t.start();
        QVERIFY(runLaunch(app, false));
        // The launch task ends after the microphone ask, so its length shows the delay. The
        // product is taken first: a delay of 3000 gives 27000 / 10 = 2700 ms, while 9 / 10 by
        // itself would be 0.
        QVERIFY(t.elapsed() >= AppDelegate::kMicAskDelayMs * 9 / 10);  // a coarse timer may fire 5 % early
        // Checks presence as well as order: a missing ask has index -1, which is not greater than
        // any index.
        QVERIFY(rig.calls.indexOf(QStringLiteral("askSpeech")) > rig.calls.indexOf(QStringLiteral("open main")));
        QVERIFY(rig.calls.contains(QStringLiteral("askMic")));
        // The fake still holds the callback here, so the mark cannot depend on the answer.
        QCOMPARE(rig.defaults.getBool(QStringLiteral("micAutoAsked")), std::optional<bool>(true));
        QVERIFY(rig.micDone);
        // Gives the answer by hand. The refresh is read on the next line without waiting, so the
        // callback has to note it within this call.
        rig.micDone();
        QCOMPARE(rig.calls.last(), QStringLiteral("permissionsRefresh"));

        // Captions stored off, microphone already asked once: nothing asked, no wait.
        Rig off;
        off.defaults.set(QStringLiteral("onboarded"), true);
        // An absent "subtitles" counts as on, so captions have to be stored as false to stop the
        // speech ask.
        off.defaults.set(QStringLiteral("subtitles"), false);
        off.defaults.set(QStringLiteral("micAutoAsked"), true);
        off.speechStatus = 0;
        off.micStatus = 0;
        AppDelegate app2(off.defaults, off.hooks());
        t.restart();
        QVERIFY(runLaunch(app2, false));
        // Finishing below the delay shows that the wait itself was skipped, not merely the ask at
        // its end.
        QVERIFY(t.elapsed() < AppDelegate::kMicAskDelayMs);
        QVERIFY(!off.calls.contains(QStringLiteral("askSpeech")));
        QVERIFY(!off.calls.contains(QStringLiteral("askMic")));
    }

    void wrongTypesReadAsAbsent() {
        // Every key the launch reads, stored with the wrong type.
        Rig rig;
        // Each value is one that a lenient conversion would turn the other way: "yes" into
        // onboarded, 1 into already defaulted, 0 into captions off and "false" into a hidden
        // taskbar button. Passing therefore requires a check of the stored type.
        rig.defaults.set(QStringLiteral("onboarded"), QStringLiteral("yes"));
        rig.defaults.set(QStringLiteral("loginItemDefaulted"), 1);
        rig.defaults.set(QStringLiteral("micAutoAsked"), QStringLiteral("true"));
        rig.defaults.set(QStringLiteral("subtitles"), 0);
        rig.defaults.set(QStringLiteral("showDock"), QStringLiteral("false"));
        rig.defaults.set(QStringLiteral("language"), 42);
        AppDelegate app(rig.defaults, rig.hooks());
        QVERIFY(runLaunch(app, false));
        QVERIFY(rig.calls.contains(QStringLiteral("open onboarding")));  // not onboarded
        QVERIFY(rig.calls.contains(QStringLiteral("registerLogin")));    // not defaulted yet
        // Called directly because the launch's own taskbar step comes after the signal that
        // runLaunch waits for.
        app.dockStep();
        QVERIFY(!rig.calls.contains(QStringLiteral("taskbar off")));     // showDock counts as on
    }

    // What a tick asks for: the status and a drain that sends when something waits to be sent (or
    // the service was away), and a drain that sends nothing for texts handed out before, which
    // need only the history, whatever the service does.
    void tick_data() {
        // The first four columns set the state and the last three are the expected counts. With 2
        // queued and a failing refresh the row reads 1, 0, 0: the status is asked once, and the
        // failure stops the sending drain.
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("handed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("refreshOK");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<int>("drains");
        QTest::addColumn<int>("stores");
        QTest::newRow("empty and online: nothing asked") << 0 << 0 << true << true << 0 << 0 << 0;
        QTest::newRow("empty and offline: refresh, drain") << 0 << 0 << false << true << 1 << 1 << 0;
        QTest::newRow("queued and online: refresh, drain") << 2 << 0 << true << true << 1 << 1 << 0;
        QTest::newRow("refresh fails: no drain") << 2 << 0 << true << false << 1 << 0 << 0;
        QTest::newRow("handed out only, online: stored, nothing asked") << 0 << 1 << true << true << 0 << 0 << 1;
        // Being offline is enough to ask for the status. It fails, so nothing may be sent, but the
        // text handed out needs the history alone and still gets its storing drain: 1, 0, 1.
        QTest::newRow("handed out, offline: stored, nothing sent") << 0 << 1 << false << false << 1 << 0 << 1;
        QTest::newRow("queued and handed out, refresh fails: stored, nothing sent") << 2 << 1 << true << false << 1 << 0 << 1;
        // A drain that sends also takes care of the texts handed out, so no storing drain follows
        // it and `stores` stays 0.
        QTest::newRow("queued and handed out, refresh answers: one drain sends") << 2 << 1 << true << true << 1 << 1 << 0;
    }
    void tick() {
        QFETCH(int, queued);
        QFETCH(int, handed);
        QFETCH(bool, online);
        QFETCH(bool, refreshOK);
        Rig rig;
        rig.queued = queued;
        rig.handed = handed;
        rig.online = online;
        rig.refreshOK = refreshOK;
        AppDelegate app(rig.defaults, rig.hooks());
        // tickFinished is expected in every row, including the one where nothing is asked; the
        // counters are read after it, once the tick's work is over.
        QSignalSpy done(&app, &AppDelegate::tickFinished);
        app.periodicTick();
        QVERIFY(done.wait(3000));
        QTEST(rig.refreshes.load(), "refreshes");
        QTEST(rig.drains.load(), "drains");
        QTEST(rig.stores.load(), "stores");
    }

    // A dictation while the history's disk is full: its text reaches the field and waits beside
    // its recording, and the bar's count leaves it out. Once the disk has room, the next tick
    // stores it, once, with no request to the service and nothing put into a field again; the
    // service's status is not asked either when nothing else waits.
    void aTextHandedOutOnAFullDiskIsStoredByTheNextTick_data() {
        QTest::addColumn<bool>("online");
        QTest::newRow("service answered last time") << true;
        QTest::newRow("service away") << false;
    }
    void aTextHandedOutOnAFullDiskIsStoredByTheNextTick() {
        QFETCH(bool, online);
        TestSettings settings;
        DictationRig::resetSettings(settings);
        // Gives each row a folder of its own under the shared sandbox, tick-disk-1 and then
        // tick-disk-2, so the second row does not start with the history of the first.
        static int n = 0;
        FullDisk disk("injected", TestSupport::sandboxRoot() + QStringLiteral("/tick-disk-%1").arg(++n));
        // Counts requests made by the resend alone; the dictation gets its text from `answer`. Any
        // value above 0 means that the tick sent a recording again.
        std::atomic<int> requests{0};
        std::function<HandoffRig::Reply()> answer = [] { return HandoffRig::Reply(Cloud::TranscribeResult{QStringLiteral("去台北"), {}, {}}); };
        // Both are declared before `rig`, whose environment holds raw pointers to them, so they
        // are destroyed after it. `resend` in turn points to `history` and stands below it for the
        // same reason.
        std::unique_ptr<DictHistory> history;
        std::unique_ptr<QueueResend> resend;
        HandoffRig rig(settings, &answer, [&](Dictation::Env& e) {
            // The history alone is given the disk's file calls, so the dictation can still keep
            // its recording in the queue while the history cannot be written.
            history = std::make_unique<DictHistory>(disk.folder() + QStringLiteral("/history/history.json"), disk.calls());
            QueueResend::Env re;
            // The resend shares the queue and the in-flight record with the dictation, so both
            // work on the same recordings.
            re.queue = e.queue;
            re.inFlight = e.inFlight;
            re.history = history.get();
            re.settings = e.defaults;
            re.sleep = [](std::stop_token, double) { return true; };
            re.transcribe = [&requests](const Cloud::TranscribeRequest&, std::stop_token) {
                ++requests;
                return HandoffRig::Reply(Cloud::TranscribeResult{QStringLiteral("去台北"), {}, {}});
            };
            resend = std::make_unique<QueueResend>(std::move(re));
            e.history = history.get();
            e.resend = resend.get();
        });
        // The fake inserter reports a successful insert, which makes this a text that was handed
        // out and lacks only its history entry.
        DictationInserter::Result inserted;
        inserted.how = DictationInserter::Result::insert;
        rig.inserter.result = inserted;
        QVERIFY(disk.fill());
        QVERIFY(rig.dictate());
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("去台北")});
        QCOMPARE(rig.queue->files().size(), 1);
        QVERIFY(history->problem().has_value());
        // The recording is still in the queue, one file, yet counts as 0 to be sent. This
        // difference is what separates `queueFiles` from `handedOut` in the hooks below.
        QCOMPARE(resend->notSentCount(), 0);
        disk.free();

        // The shell's hooks over this road, as the program wires them.
        Rig shell;
        shell.online = online;
        // A refresh that fails rules out a sending drain, so if the text is stored, it was by the
        // drain that sends nothing.
        shell.refreshOK = false;
        AppDelegate::Hooks h = shell.hooks();
        h.drainQueue = [&rig](std::stop_token st, bool send) { rig.d->drainQueueNow(st, send); };
        h.queueFiles = [&resend] { return resend->notSentCount(); };
        h.handedOut = [&resend] { return resend->handedOutCount(); };
        AppDelegate app(shell.defaults, h);
        // Returns the text of every entry. Comparing the whole list makes a text stored twice fail
        // as well as one that is missing.
        const auto texts = [](const DictHistory& hist) {
            QStringList out;
            for (const DictHistory::Entry& e : hist.load(QDateTime::currentDateTimeUtc()))
                out << e.text;
            return out;
        };
        const int rev = rig.d->historyRev();
        QSignalSpy done(&app, &AppDelegate::tickFinished);
        app.periodicTick();
        QVERIFY(done.wait(5000));
        QCOMPARE(texts(*history), QStringList{QStringLiteral("去台北")});
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(requests.load(), 0);
        // With 0 to send and 1 handed out, the status is asked only when the service was away: 0
        // refreshes in the online row, 1 in the other.
        QCOMPARE(shell.refreshes.load(), online ? 0 : 1);
        QCOMPARE(rig.inserter.texts, QStringList{QStringLiteral("去台北")});
        QVERIFY(!history->problem().has_value());
        QVERIFY(rig.d->historyRev() > rev);  // the recent list reads it again

        // Stored once: later ticks find nothing more to do.
        app.periodicTick();
        // The spy already holds the first tick's signal, but wait asks for a new one, so this does
        // wait for the second tick.
        QVERIFY(done.wait(5000));
        QCOMPARE(texts(*history), QStringList{QStringLiteral("去台北")});
        QCOMPARE(requests.load(), 0);
    }

    void tickAgainstTheStandIn() {
        // The real service-status refresh: the stand-in counts what reaches it.
        CloudTestService cloud;
        StandIn::Server& server = cloud.server();
        StandIn::Server::installDefaults(server);
        Rig rig;
        Usage usage(rig.defaults);
        auto hooks = rig.hooks();
        // Replaces the counting fake, so `rig.refreshes` stays 0 and the server's own count is the
        // measure. The online state comes from `usage` too, which lets a refresh change what the
        // next tick sees.
        hooks.refreshUsage = [&cloud, &usage](std::stop_token st) { return Cloud::refreshUsage(cloud.client(), usage, st); };
        hooks.online = [&usage] { return usage.online(); };
        AppDelegate app(rig.defaults, hooks);
        QSignalSpy done(&app, &AppDelegate::tickFinished);
        usage.setOnline(true);
        app.periodicTick();
        QVERIFY(done.wait(3000));
        QCOMPARE(server.count("/usage"), 0);
        // The queue is empty, so being offline is the sole reason for this tick to ask. The answer
        // sets `usage` online again and allows the one drain counted below.
        usage.setOnline(false);
        app.periodicTick();
        QVERIFY(done.wait(5000));
        QCOMPARE(server.count("/usage"), 1);
        QVERIFY(usage.online());
        QCOMPARE(rig.drains.load(), 1);
    }

    void dockPolicy() {
        // Already matching: nothing, no activation.
        {
            Rig rig;
            AppDelegate app(rig.defaults, rig.hooks());
            app.applyDock(true);
            QVERIFY(rig.calls.isEmpty());
        }
        // Hiding with the main window in front: fronted, switched, fronted again 0.15 s later.
        {
            Rig rig;
            rig.mainVisible = true;
            AppDelegate app(rig.defaults, rig.hooks());
            app.applyDock(false);
            QCOMPARE(rig.calls, (QStringList{QStringLiteral("activate"), QStringLiteral("raiseMain"), QStringLiteral("taskbar off")}));
            // Three entries from the switch plus two from the delayed second raise make 5. That
            // raise is timed, so it has to be waited for.
            QVERIFY(TestSupport::waitUntil([&] { return rig.calls.size() == 5; }, 1000));
            QCOMPARE(rig.calls.mid(3), (QStringList{QStringLiteral("activate"), QStringLiteral("raiseMain")}));
            // The state already matches after the first call, so neither the switch nor another
            // raise is noted.
            app.applyDock(false);
            QCOMPARE(rig.calls.size(), 5);
        }
        // No main window: switched, nothing raised.
        {
            Rig rig;
            AppDelegate app(rig.defaults, rig.hooks());
            app.applyDock(false);
            QVERIFY(!rig.calls.contains(QStringLiteral("raiseMain")));
            QVERIFY(rig.calls.contains(QStringLiteral("taskbar off")));
        }
        // The settings page writes "showDock"; the shell follows it.
        {
            Rig rig;
            AppDelegate app(rig.defaults, rig.hooks());
            QVERIFY(runLaunch(app, false));
            rig.defaults.set(QStringLiteral("showDock"), false);
            // The stored value is followed without a call to applyDock here. The wait lets the
            // change arrive through the event loop.
            QVERIFY(TestSupport::waitUntil([&] { return !rig.taskbar; }, 1000));
            rig.defaults.set(QStringLiteral("showDock"), true);
            QVERIFY(TestSupport::waitUntil([&] { return rig.taskbar; }, 1000));
        }
    }

    void reopenAndContact() {
        Rig rig;
        AppDelegate app(rig.defaults, rig.hooks());
        std::vector<QString> urls;
        // Collects the addresses instead of opening them, so the test can tell which requests were
        // passed on.
        const auto openUrl = [&urls](const QString& u) { urls.push_back(u); };
        app.handleRequest(QStringLiteral("reopen"), openUrl);
        QCOMPARE(rig.calls, (QStringList{QStringLiteral("activate"), QStringLiteral("open main")}));
        rig.calls.clear();
        rig.mainExists = true;
        // With a main window present it is raised before the activation and not opened again;
        // without one, the activation comes first and the window is opened.
        app.handleRequest(QStringLiteral("reopen"), openUrl);
        QCOMPARE(rig.calls, (QStringList{QStringLiteral("raiseMain"), QStringLiteral("activate")}));
        rig.calls.clear();
        // `mainExists` is still true, yet the window is opened, not just raised. The tab is set
        // first, so the window comes up on the contact page.
        app.handleRequest(QStringLiteral("contact"), openUrl);
        QCOMPARE(rig.calls, (QStringList{QStringLiteral("tab 聯絡我們"), QStringLiteral("activate"), QStringLiteral("open main")}));
        rig.calls.clear();
        app.handleRequest(QStringLiteral("shuojian://auth?code=1"), openUrl);
        QCOMPARE(urls, std::vector<QString>{QStringLiteral("shuojian://auth?code=1")});
        // A request that is not recognised leaves a single entry without its text, so neither the
        // %1 placeholder nor the escape character gets into the log. The count of 1 also shows
        // that the address before it noted nothing.
        app.handleRequest(QStringLiteral("rm -rf %1 \x1b[2J"), openUrl);
        QCOMPARE(rig.calls.size(), 1);
        QVERIFY(!rig.calls.first().contains(QStringLiteral("rm")));
        QCOMPARE(urls.size(), size_t(1));
    }

    // "shuojian --contact" with no copy running: the launch opens its first window, then the main
    // window on the contact page comes in front of it.
    void contactOnTheCommandLine_data() {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("firstWindow");
        QTest::newRow("onboarded") << true << "open main";
        QTest::newRow("first launch") << false << "open onboarding";
    }
    void contactOnTheCommandLine() {
        QFETCH(bool, onboarded);
        QFETCH(QString, firstWindow);
        Rig rig;
        rig.defaults.set(QStringLiteral("onboarded"), onboarded);
        AppDelegate app(rig.defaults, rig.hooks());
        QVERIFY(runLaunch(app, false, true));
        // For an onboarded user "open main" occurs twice: the first is the launch's own window and
        // the second belongs to the contact page. indexOf finds the first, so the slice after it
        // starts at the contact steps.
        const qsizetype first = rig.calls.indexOf(firstWindow);
        // Without this check a missing window would give -1, and the slice would start at the
        // first entry and fail with a misleading message. The joined list shows what happened
        // instead.
        QVERIFY2(first >= 0, qPrintable(rig.calls.join(QLatin1Char('|'))));
        const QStringList after = rig.calls.mid(first + 1);
        QCOMPARE(after.mid(0, 3), (QStringList{QStringLiteral("tab 聯絡我們"), QStringLiteral("activate"), QStringLiteral("open main")}));
        // Without the option, no contact page.
        Rig plain;
        plain.defaults.set(QStringLiteral("onboarded"), onboarded);
        AppDelegate plainApp(plain.defaults, plain.hooks());
        QVERIFY(runLaunch(plainApp, false));
        QVERIFY(!plain.calls.contains(QStringLiteral("tab 聯絡我們")));
    }
};

// The test class carries Q_OBJECT inside a .cpp file, so its generated moc source has to be
// included after the class.
SHUOJIAN_TEST_MAIN(TestAppDelegate)
#include "test_app_delegate.moc"
