// The program in a Wayland session that exports QT_QPA_PLATFORM=wayland (the test session's
// Wayland kind: weston with Xwayland). Its windows still go through Xwayland, so its floating bar
// never takes the keyboard focus from the user's field: a native Wayland field holds the focus
// while the bar shows (a recording left in the queue, sent by the launch's drain, brings it up
// with its notice), and the bar is an X11 window of the program. A DISPLAY that names no X server
// (a variable left from another session) leaves the program Qt's own platform, the session's
// Wayland, where asking for X11 would abort it.
#include "E2eProgram.h"
#include "platform/Environment.h"
#include "platform/x11/XServer.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QTest>

namespace {
// The program's visible X11 windows (Xwayland's).
int visibleXWindows(qint64 pid) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                        QString::number(pid)});
    p.waitForFinished(5000);
    return int(QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}
}  // namespace

class TestWaylandPlatformSession : public QObject {
    Q_OBJECT
    QProcess field;

private slots:
    void cleanupTestCase() {
        field.kill();
        field.waitForFinished(3000);
    }

    void barLeavesTheFieldFocused() {
        QVERIFY2(Platform::sessionType() == QLatin1String("wayland"), "needs the Wayland test session");
        StandIn::Server service;
        QVERIFY(service.isListening());
        StandIn::Server::installDefaults(service);

        // The user's field: a native Wayland window with the keyboard focus.
        QProcessEnvironment fieldEnv = QProcessEnvironment::systemEnvironment();
        fieldEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        field.setProcessEnvironment(fieldEnv);
        field.start(QStringLiteral("/usr/bin/python3"), {E2eProgram::script(QStringLiteral("focus_probe.py"))});
        QStringList said;
        auto read = [&] {
            said += QString::fromUtf8(field.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return said;
        };
        QVERIFY2(TestSupport::waitUntil([&] { return read().contains(QStringLiteral("active 1")); }, 15000),
                 qPrintable(said.join(QLatin1Char('|'))));

        // The program as the session starts it, with a recording left in its queue.
        E2eProgram program(QStringLiteral("wayland-platform"));
        program.writeReadySettings();
        program.extraEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // Its runtime folder is a private one: the compositor's socket by its whole path.
        program.extraEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') +
                                                                               qEnvironmentVariable("WAYLAND_DISPLAY"));
        const QString queue = program.dataHome() + QStringLiteral("/ShuojianMac/queue");
        QVERIFY(QDir().mkpath(queue));
        E2eProgram::writeText(queue + QStringLiteral("/rec-left-behind.m4a"), QString(4096, QLatin1Char('a')));
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));

        QVERIFY2(TestSupport::waitUntil([&] { return program.log().contains(QStringLiteral("佇列：補辨識完成 1 段")); }, 30000),
                 qPrintable(program.log()));
        // The notice stays 5 s; the focus must stay with the field throughout its first seconds.
        QTest::qWait(1500);
        QVERIFY2(!read().contains(QStringLiteral("active 0")), qPrintable(said.join(QLatin1Char('|'))));
        QCOMPARE(visibleXWindows(program.pid()), 1);
        QVERIFY(program.running());

        program.stop();
        QCOMPARE(program.exitCode(), 0);
    }

    void staleDisplayLeavesQtItsPlatform() {
        QVERIFY2(Platform::sessionType() == QLatin1String("wayland"), "needs the Wayland test session");
        const QByteArray stale = ":987";
        QVERIFY(XServer::answers(qgetenv("DISPLAY")));  // the session's Xwayland
        QVERIFY(!XServer::answers(stale));
        QVERIFY(!XServer::answers(QByteArray()));

        StandIn::Server service;
        QVERIFY(service.isListening());
        StandIn::Server::installDefaults(service);
        E2eProgram program(QStringLiteral("stale-display"));
        program.writeReadySettings();
        program.extraEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        program.extraEnvironment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(stale));
        program.extraEnvironment.insert(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') +
                                                                               qEnvironmentVariable("WAYLAND_DISPLAY"));
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));
        // Past the application object (the version line follows it) and still running a while on.
        QVERIFY2(TestSupport::waitUntil([&] { return !program.log().isEmpty() || !program.running(); }, 15000),
                 qPrintable(QStringLiteral("exit code %1").arg(program.exitCode())));
        QTest::qWait(2000);
        QVERIFY2(program.running(), qPrintable(QStringLiteral("exit code %1\n").arg(program.exitCode()) + program.log()));
        program.stop();
        QCOMPARE(program.exitCode(), 0);
    }
};

SHUOJIAN_TEST_MAIN(TestWaylandPlatformSession)
#include "test_wayland_platform_session.moc"
