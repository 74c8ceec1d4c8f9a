// The workspace of a Wayland session when no X window is in front: the application the
// accessibility bus calls active, and how it is named (the desktop entry it was started from, its
// own name where a desktop entry has it, else its executable); raising it; and no such lookup on
// X11. No X display here, so the X side answers nothing.
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/workspace/DesktopWorkspace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class DesktopWorkspaceTest : public QObject {
    Q_OBJECT

    // A process (sleep) to stand for the application in front; `desktopFile` set: started from
    // it, with GIO_LAUNCHED_DESKTOP_FILE_PID naming `launchedBy`: "self" the process itself (as the
    // desktop starts it), "parent" this test (a program started from a terminal inherits both),
    // empty: not set.
    static bool start(QProcess& p, const QString& desktopFile = {}, const QString& launchedBy = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!desktopFile.isEmpty())
            env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), desktopFile);
        if (launchedBy == QLatin1String("parent"))
            env.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID"), QString::number(QCoreApplication::applicationPid()));
        p.setProcessEnvironment(env);
        if (launchedBy == QLatin1String("self")) {
            // Its own id is known only once it runs: set there, then on into sleep (same process).
            p.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import os; os.environ['GIO_LAUNCHED_DESKTOP_FILE_PID'] = "
                                                          "str(os.getpid()); os.execvp('sleep', ['sleep', '30'])")});
        } else {
            p.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        }
        if (!p.waitForStarted(3000))
            return false;
        // The start returns as soon as the child begins its exec; the kernel shows the new
        // program's environment only once the exec has set it up, a moment later on a busy machine.
        const QString environ = QStringLiteral("/proc/%1/environ").arg(p.processId());
        const QString exe = QStringLiteral("/proc/%1/exe").arg(p.processId());
        return QTest::qWaitFor([&] {
            QFile f(environ);
            return QFileInfo(QFileInfo(exe).symLinkTarget()).fileName() == QLatin1String("sleep") &&
                   f.open(QIODevice::ReadOnly) && !f.readAll().isEmpty();
        }, TestSupport::kEventLimitMs);
    }
    static QString wayland() { return QStringLiteral("wayland"); }

private slots:
    void initTestCase() { qunsetenv("DISPLAY"); }

    void namesTheActiveApplication_data() {
        QTest::addColumn<QString>("desktopFile");
        QTest::addColumn<QString>("launchedBy");
        QTest::addColumn<QString>("busName");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("name");
        const QString notes = QStringLiteral("/usr/share/applications/org.example.Notes.desktop");
        QTest::newRow("started from a desktop entry") << notes << "self" << "notes" << "org.example.Notes" << "notes";
        // A program started from a terminal that the desktop started: the terminal's entry is not its own.
        QTest::newRow("entry inherited") << notes << "parent" << "notes" << "sleep" << "notes";
        QTest::newRow("entry inherited, its name has a desktop entry")
            << notes << "parent" << "org.example.Named" << "org.example.Named" << "org.example.Named";
        QTest::newRow("entry without the process named") << notes << "" << "notes" << "sleep" << "notes";
        QTest::newRow("its name has a desktop entry") << "" << "" << "org.example.Named" << "org.example.Named" << "org.example.Named";
        QTest::newRow("its name has none") << "" << "" << "org.example.Unknown" << "sleep" << "org.example.Unknown";
        QTest::newRow("a name that is a path") << "" << "" << "../org.example.Named" << "sleep" << "../org.example.Named";
        QTest::newRow("no name") << "" << "" << "" << "sleep" << "sleep";
    }
    void namesTheActiveApplication() {
        QFETCH(QString, desktopFile);
        QFETCH(QString, launchedBy);
        QFETCH(QString, busName);
        QFETCH(QString, bundleId);
        QFETCH(QString, name);
        const QString apps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("applications"));
        QVERIFY(QDir().mkpath(apps));
        QFile entry(apps + QStringLiteral("/org.example.Named.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Named\nExec=true\n");
        entry.close();

        QProcess p;
        QVERIFY(start(p, desktopFile, launchedBy));
        FakeAccessibility ax;
        ax.active = AxApplication{p.processId(), busName};
        DesktopWorkspace ws(ax, wayland);
        QVERIFY(ws.waylandSession());
        const std::optional<RunningApp> front = ws.frontmostApplication();
        QVERIFY(front);
        QCOMPARE(front->pid, p.processId());
        QCOMPARE(front->window, 0u);
        QCOMPARE(front->bundleId, bundleId);
        QCOMPARE(front->name, name);
        QVERIFY(front->startTicks > 0);
        QVERIFY(!ws.isTerminated(*front));
        p.kill();
        p.waitForFinished(3000);
        QVERIFY(ws.isTerminated(*front));
    }

    void noneActive() {
        FakeAccessibility ax;
        DesktopWorkspace ws(ax, wayland);
        QVERIFY(!ws.frontmostApplication());
    }

    // A Wayland application is asked over the bus to take the focus; one not on it cannot be.
    void raisesOverTheBus() {
        FakeAccessibility ax;
        ax.apps[4242] = {};
        DesktopWorkspace ws(ax, wayland);
        RunningApp app;
        app.pid = 4242;
        QVERIFY(ws.activate(app));
        app.pid = 4343;
        QVERIFY(!ws.activate(app));
        QCOMPARE(ax.raised, (QList<qint64>{4242, 4343}));
    }

    // On X11 the X server is the only authority: the bus is not asked.
    void x11AsksNoBus() {
        QProcess p;
        QVERIFY(start(p));
        FakeAccessibility ax;
        ax.active = AxApplication{p.processId(), QStringLiteral("x")};
        ax.apps[p.processId()] = {};
        DesktopWorkspace ws(ax, [] { return QStringLiteral("x11"); });
        QVERIFY(!ws.waylandSession());
        QVERIFY(!ws.frontmostApplication());
        RunningApp app;
        app.pid = p.processId();
        QVERIFY(!ws.activate(app));  // no X window to activate, and no bus road
        QVERIFY(ax.raised.isEmpty());
        p.kill();
        p.waitForFinished(3000);
    }
};

SHUOJIAN_TEST_MAIN(DesktopWorkspaceTest)
#include "test_desktop_workspace.moc"
