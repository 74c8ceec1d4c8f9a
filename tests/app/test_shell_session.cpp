// One copy per user, with real processes: a second launch forwards and ends with status 0 without
// touching the queue, the backups or the settings; a copy killed with SIGKILL is replaced by the
// next launch; of two launches at the same moment exactly one keeps running; without any tray
// host the program runs on and says so; a settings file of wrong types starts all the same.
#include "ProgramRun.h"
#include "TrayProbe.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QtTest>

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
        // Something in the queue and the backups, so "untouched" has something to check.
        QDir().mkpath(ProgramRun::appFolder() + QStringLiteral("/queue"));
        QDir().mkpath(ProgramRun::appFolder() + QStringLiteral("/rec-backup"));
        auto first = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*first); }, 15000));
        QTest::qWait(1500);  // past the launch's delayed steps
        const QStringList before = snapshot();
        QVERIFY(!before.isEmpty());
        for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--contact")},
                                        QStringList{QStringLiteral("shuojian://auth?code=x&state=y")}}) {
            auto second = ProgramRun::start(service_.baseUrl(), args);
            QVERIFY(second->waitForFinished(10000));
            QCOMPARE(second->exitStatus(), QProcess::NormalExit);
            QCOMPARE(second->exitCode(), 0);
        }
        QCOMPARE(snapshot(), before);
        QCOMPARE(first->state(), QProcess::Running);
        // The running copy got the address and had no sign-in waiting for it.
        QVERIFY(TestSupport::waitUntil([] { return ProgramRun::readLog().contains(QStringLiteral("單一執行：轉來的網址沒有等待中的登入接收")); }));
        stop(*first);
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
        auto p = ProgramRun::start(service_.baseUrl());
        QVERIFY(TestSupport::waitUntil([&] { return registered(*p); }, 15000));
        QTest::qWait(1500);
        QCOMPARE(p->state(), QProcess::Running);
        stop(*p);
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
    QCoreApplication app(argc, argv);
    TestShellSession tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_shell_session.moc"
