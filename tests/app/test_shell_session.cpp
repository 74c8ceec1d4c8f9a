// One copy per user, with real processes: a second launch forwards and ends with status 0 without
// touching the queue, the backups or the settings; a copy killed with SIGKILL is replaced by the
// next launch; of two launches at the same moment exactly one keeps running; without any tray
// host the program runs on and says so; a settings file of wrong types starts all the same;
// "--contact" with no copy running starts on the contact page; Ctrl+Q quits from its windows.
#include "E2eProgram.h"
#include "ProgramRun.h"
#include "TrayProbe.h"
#include "app/SingleInstance.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QGuiApplication>
#include <QWindow>
#include <QTest>

#include <csignal>

namespace {
// Every file under the program's folders with its size, time and content hash.
QStringList snapshot() {
    QStringList out;
    for (const QString& root : {ProgramRun::appFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ShuojianMac")}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral("/mic.log")))
                continue;  // the second copy's version line goes to the log, as every start's does
            QFile f(path);
            QByteArray hash;
            if (f.open(QIODevice::ReadOnly))
                hash = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
            const QFileInfo fi(path);
            out << path + QLatin1Char(' ') + QString::number(fi.size()) + QLatin1Char(' ') +
                       QString::number(fi.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') + QString::fromLatin1(hash);
        }
    }
    out.sort();
    return out;
}

bool registered(QProcess& p) { return TrayProbe::find(p.processId()).has_value(); }

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The process behind the window manager's active window (0 for none).
qint64 activePid() {
    const QString root = run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
    const QString id = root.section(QLatin1Char('#'), 1).trimmed().section(QLatin1Char(','), 0, 0);
    if (id.isEmpty() || id == QLatin1String("0x0"))
        return 0;
    const QString pid = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")});
    return pid.section(QLatin1Char('='), 1).trimmed().toLongLong();
}

QString autostartFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/com.quillfen.saytype.mac.desktop");
}

void writeSettings(const QByteArray& values) {
    QDir().mkpath(QFileInfo(ProgramRun::settingsFile()).path());
    QFile f(ProgramRun::settingsFile());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("{\"values\":" + values + "}");
}

void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}
}  // namespace

class TestShellSession : public QObject {
    Q_OBJECT
    StandIn::Server service_;

private slots:
    void initTestCase() { StandIn::Server::installDefaults(service_); }

    void secondLaunchForwardsAndTouchesNothing() {
        // A first launch makes the settings and the login item; then it ends.
        QDir().mkpath(ProgramRun::appFolder() + QStringLiteral("/queue"));
        QDir().mkpath(ProgramRun::appFolder() + QStringLiteral("/rec-backup"));
        auto first = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*first); }, 15000));
        QTest::qWait(1500);  // past the launch's delayed steps
        stop(*first);
        QCOMPARE(first->exitCode(), 0);  // SIGTERM quits through the event loop
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("--autostart"));
        // A queued recording and a backup, so "untouched" has something to check.
        for (const QString& name : {QStringLiteral("/queue/rec-waiting.m4a"), QStringLiteral("/rec-backup/take.caf")}) {
            QFile f(ProgramRun::appFolder() + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("data");
        }
        const QStringList before = snapshot();
        QVERIFY(before.size() >= 3);
        // This test holds the place of the running copy, so whatever changes is the second's doing.
        SingleInstance running(ProgramRun::runtimeDir(), QStringLiteral("com.quillfen.saytype.mac"));
        QCOMPARE(running.claim(), SingleInstance::Role::primary);
        QStringList got;
        connect(&running, &SingleInstance::requested, this, [&got](const QString& r) { got << r; });
        const QString url = QStringLiteral("shuojian://auth?code=x&state=y");
        for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--contact")}, QStringList{url},
                                        QStringList{QStringLiteral("--autostart")}}) {
            auto second = ProgramRun::start(service_.baseUrl(), args);
            QVERIFY(TestSupport::waitUntil([&] { return second->state() == QProcess::NotRunning; }, 10000));
            QCOMPARE(second->exitStatus(), QProcess::NormalExit);
            QCOMPARE(second->exitCode(), 0);
        }
        // A login start while one runs asks for nothing.
        QCOMPARE(got, (QStringList{QStringLiteral("reopen"), QStringLiteral("contact"), url}));
        QCOMPARE(snapshot(), before);
    }

    void reopenBringsTheMainWindowForward() {
        writeSettings(R"({"onboarded":{"t":"b","v":true}})");
        auto first = ProgramRun::start(service_.baseUrl());
        // Onboarded and started by the user: the main window opens in front.
        QVERIFY(TestSupport::waitUntil([&] { return activePid() == first->processId(); }, 15000));
        // Something else takes the front.
        QWindow other;
        other.resize(300, 200);
        other.show();
        other.requestActivate();
        QVERIFY(TestSupport::waitUntil([&] { return activePid() == QCoreApplication::applicationPid(); }, 5000));
        auto second = ProgramRun::start(service_.baseUrl());
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(TestSupport::waitUntil([&] { return activePid() == first->processId(); }, 5000));
        // A sign-in callback nobody waits for reaches the running copy's inbox, which says so.
        auto callback = ProgramRun::start(service_.baseUrl(), {QStringLiteral("shuojian://auth?code=x&state=y")});
        QVERIFY(callback->waitForFinished(10000));
        QVERIFY(TestSupport::waitUntil([] { return ProgramRun::readLog().contains(QStringLiteral("單一執行：轉來的網址沒有等待中的登入接收")); }));
        stop(*first);
        QFile::remove(ProgramRun::settingsFile());
    }

    // The desktop action "Contact Us…" with no copy running: the program starts and shows the
    // contact page.
    void contactStartsTheProgramOnTheContactPage() {
        E2eProgram app(QStringLiteral("contact"));
        app.writeSettings({{QStringLiteral("onboarded"), E2eProgram::flag(true)}});
        QVERIFY(app.start(service_.baseUrl(), {QStringLiteral("--contact")}));
        QVERIFY(app.ui({QStringLiteral("has"), QStringLiteral("寫信給我們")}, 20));
        QVERIFY(app.running());
        app.stop();
        QCOMPARE(app.exitCode(), 0);
    }

    // Ctrl+Q, the key the tray menu shows beside Quit, quits from the program's windows as that
    // item does: the main window, and the guide of a first start.
    void ctrlQQuitsFromTheWindows_data() {
        QTest::addColumn<bool>("onboarded");
        QTest::newRow("main window") << true;
        QTest::newRow("guide") << false;
    }
    void ctrlQQuitsFromTheWindows() {
        QFETCH(bool, onboarded);
        E2eProgram app(QStringLiteral("ctrl-q-%1").arg(onboarded));
        if (onboarded)
            app.writeSettings({{QStringLiteral("onboarded"), E2eProgram::flag(true)}});
        QVERIFY(app.start(service_.baseUrl()));
        QVERIFY(TestSupport::waitUntil([&] { return activePid() == app.pid(); }, 20000));
        QTest::qWait(500);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}), 0);
        QVERIFY2(TestSupport::waitUntil([&] { return !app.running(); }, 10000), "still running after Ctrl+Q");
        QCOMPARE(app.exitCode(), 0);
    }

    void killedCopyIsReplaced() {
        auto first = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*first); }, 15000));
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        // Its socket file is still there; the next launch takes over.
        QVERIFY(QFileInfo::exists(ProgramRun::runtimeDir() + QStringLiteral("/com.quillfen.saytype.mac.sock")));
        auto next = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*next); }, 15000));
        // And it answers a third launch.
        auto third = ProgramRun::start(service_.baseUrl());
        QVERIFY(third->waitForFinished(10000));
        QCOMPARE(third->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
        stop(*next);
    }

    void simultaneousLaunchesLeaveOne() {
        auto a = ProgramRun::start(service_.baseUrl());
        auto b = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; }, 10000));
        QProcess& ended = a->state() == QProcess::NotRunning ? *a : *b;
        QProcess& running = a->state() == QProcess::NotRunning ? *b : *a;
        QCOMPARE(ended.exitCode(), 0);
        QVERIFY(TestSupport::waitUntil([&] { return registered(running); }, 15000));
        QTest::qWait(500);
        QCOMPARE(running.state(), QProcess::Running);
        stop(running);
    }

    void wrongTypesInTheSettings() {
        QDir().mkpath(QFileInfo(ProgramRun::settingsFile()).path());
        QFile f(ProgramRun::settingsFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Every key the launch and the tray read, each stored with a type it does not have.
        f.write(R"({"values":{"onboarded":{"t":"s","v":"yes"},"showDock":{"t":"s","v":"no"},"loginItemDefaulted":{"t":"i","v":"3"},)"
                R"("micAutoAsked":{"t":"a","v":[]},"subtitles":{"t":"m","v":{}},"paused":{"t":"s","v":"true"},)"
                R"("language":{"t":"i","v":"7"},"appearance":{"t":"b","v":false},"tr.cur":{"t":"i","v":"5"},)"
                R"("tr.checked":{"t":"b","v":true},"cafRecoverFail":{"t":"a","v":[{"t":"i","v":"1"}]},)"
                R"("script":{"t":"d","v":"1"},"announce.cache":{"t":"s","v":"x"},"announce.minBuild":{"t":"s","v":"9"},)"
                R"("announce.lastOK":{"t":"s","v":"now"},"sound":{"t":"s","v":"on"}}})");
        f.close();
        // And the autostart folder cannot be made: a file stands in its place.
        QFile::remove(autostartFile());
        QDir(QFileInfo(autostartFile()).path()).removeRecursively();
        QFile blocker(QFileInfo(autostartFile()).path());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const qsizetype logBefore = ProgramRun::readLog().size();
        auto p = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*p); }, 15000));
        QVERIFY(TestSupport::waitUntil([&] { return ProgramRun::readLog().mid(logBefore).contains(QStringLiteral("登入項目：預設開機啟動沒設成功")); }));
        QTest::qWait(1500);
        QCOMPARE(p->state(), QProcess::Running);
        stop(*p);
        QFile::remove(blocker.fileName());
        // Read as absent: the login-item default was applied and stored with its own type.
        Defaults after(ProgramRun::settingsFile());
        QCOMPARE(after.getBool(QStringLiteral("loginItemDefaulted")), std::optional<bool>(true));
        QFile::remove(ProgramRun::settingsFile());
    }

    void noTrayHostAtAll() {
        // A bus of its own without any watcher.
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcessEnvironment env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        const qsizetype logBefore = ProgramRun::readLog().size();
        auto p = ProgramRun::start(service_.baseUrl(), {}, env);
        QVERIFY(TestSupport::waitUntil([&] {
            return ProgramRun::readLog().mid(logBefore).contains(QStringLiteral("選單列：桌面沒有系統匣"));
        }, 20000));
        QCOMPARE(p->state(), QProcess::Running);
        stop(*p);
        bus.kill();
        bus.waitForFinished(3000);
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QGuiApplication app(argc, argv);
    TestShellSession tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_shell_session.moc"
