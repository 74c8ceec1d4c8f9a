// The remote-desktop portal road of the Wayland paste keystroke against a stand-in portal on a
// private bus (a dbus-daemon of the test's own): a portal whose replies are out of shape (a
// session handle that is no object path, a Response signal of another type, devices of another
// type or without a keyboard) is a refusal, never a crash and never a GLib critical; the refusal
// is logged with its reason and not asked again.
// glib first: gio names members like Qt's keyword macros.
#include <gio/gio.h>

#include "logic/DiagFilter.h"
#include "platform/pasteboard/WaylandKeyboard.h"
#include "tests/platform/FakePortalProcess.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <mutex>

#include <sys/prctl.h>

namespace {

// GLib's complaints (criticals and warnings) from the library and GIO, counted.
std::atomic<int> glibComplaints = 0;
std::mutex complaintsM;
QStringList complaints;

void countComplaint(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    ++glibComplaints;
    std::lock_guard lk(complaintsM);
    complaints << QString::fromUtf8(domain ? domain : "") + QStringLiteral(": ") + QString::fromUtf8(message);
}

// A child that goes with this process, even when it crashes.
void endWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

class WaylandPortalTest : public QObject {
    Q_OBJECT

    QTemporaryDir busDir;
    QProcess bus;

private slots:
    void initTestCase() {
        QVERIFY(busDir.isValid());
        // A bus of our own: no desktop's services, nothing started on demand.
        const QString config = busDir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                    .arg(busDir.path())
                    .toUtf8());
        f.close();
        bus.setChildProcessModifier(endWithParent);
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        QVERIFY2(bus.waitForStarted(5000), "dbus-daemon");
        QVERIFY(TestSupport::waitUntil([&] { return bus.canReadLine(); }, 5000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);  // for the keyboard and the stand-in
        GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        QVERIFY(c);
        g_dbus_connection_set_exit_on_close(c, FALSE);  // the bus goes before this process
        g_object_unref(c);
        for (const char* domain : {"GLib", "GLib-GIO", "GLib-GObject"})
            g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), countComplaint, nullptr);
    }

    void cleanupTestCase() {
        bus.terminate();
        bus.waitForFinished(3000);
    }

    void replies_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reason");  // the log line's reason; empty: the portal typed
        QTest::addColumn<QStringList>("calls");
        const QStringList created{"CreateSession"};
        const QStringList started{"CreateSession", "SelectDevices types=1", "Start"};
        QTest::newRow("granted") << "grant" << QString() << (started + QStringList{"key ffe3 1", "key 76 1", "key 76 0", "key ffe3 0"});
        QTest::newRow("refused") << "refuse" << "refused" << started;
        QTest::newRow("empty session handle") << "empty-handle" << "bad_reply" << created;
        QTest::newRow("session handle not a string") << "handle-not-string" << "bad_reply" << created;
        QTest::newRow("session handle not an object path") << "handle-not-a-path" << "bad_reply" << created;
        QTest::newRow("Response not (ua{sv})") << "response-not-ua{sv}" << "bad_reply" << created;
        QTest::newRow("devices not u") << "devices-not-u" << "bad_reply" << started;
        QTest::newRow("no keyboard granted") << "no-keyboard" << "no_keyboard" << started;
    }
    void replies() {
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        QFETCH(QStringList, calls);
        FakePortalProcess portal;
        QVERIFY(portal.start(answer));
        glibComplaints = 0;
        WaylandKeyboard::Options o;
        o.uinput = busDir.filePath(QStringLiteral("no-uinput"));
        o.portalAnswerLimit = 10;
        o.modifierHeld = [] { return false; };
        std::mutex m;
        QStringList log;
        o.log = [&](const QString& line) {
            std::lock_guard lk(m);
            log << line;
        };
        WaylandKeyboard keys(o);
        const Status s = keys.paste(false, 1, {});
        QVERIFY(TestSupport::waitUntil([&] { return portal.calls().size() >= calls.size(); }, TestSupport::kEventLimitMs));
        QTest::qWait(100);
        QCOMPARE(portal.calls(), calls);
        QVERIFY2(glibComplaints == 0, qPrintable(complaints.join('\n')));
        const QStringList lines = [&] {
            std::lock_guard lk(m);
            return log;
        }();
        for (const QString& l : lines)  // lines of the diagnostics' templates
            QVERIFY2(DiagFilter::filterLine(QStringLiteral("12-31 23:59:59.999 ") + l).kept(), qPrintable(l));
        if (reason.isEmpty()) {
            QVERIFY2(s.ok(), qPrintable(s ? QString() : s.error().describe()));
            QCOMPARE(keys.lastRoad(), QStringLiteral("portal"));
            QCOMPARE(lines.last(), QStringLiteral("貼上按鍵：Wayland 視窗走 portal"));
            QVERIFY(!keys.typingShut());
            return;
        }
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, WaylandKeyboard::kDomain);
        QCOMPARE(s.error().code, qint64(WaylandKeyboard::kNoRoad));
        // Both roads' reasons: the uinput one is not lost behind the portal's.
        QVERIFY2(s.error().message.startsWith(QStringLiteral("uinput: ")) && s.error().message.contains(QStringLiteral("; portal: ")),
                 qPrintable(s.error().message));
        QVERIFY(keys.typingShut());
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("貼上按鍵：uinput 開不了：")) && lines[0].endsWith(QStringLiteral("(errno 2)")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("貼上按鍵：portal 不能用 原因=") + reason + QStringLiteral("：")), qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("貼上按鍵：Wayland 視窗沒打成（uinput errno=2，portal 原因=") + reason + QStringLiteral("）"));
        // Not asked again this run; the reason stays.
        QVERIFY(!keys.paste(false, 1, {}).ok());
        QCOMPARE([&] {
            std::lock_guard lk(m);
            return log.last();
        }(), lines[2]);
        QTest::qWait(100);
        QCOMPARE(portal.calls(), calls);
    }
};

SHUOJIAN_TEST_MAIN(WaylandPortalTest)
#include "test_wayland_portal.moc"
