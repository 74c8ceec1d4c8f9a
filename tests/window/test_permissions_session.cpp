// The permission readings on the real desktop session: the AT-SPI switch toggled over D-Bus, a
// private PulseAudio server whose pipe source is unloaded and which is then stopped, and many
// polls that must not leave file descriptors or threads behind. The session's own PulseAudio is
// left alone: the microphone cases run against a server of this test.
#include "platform/audio/PulseAudioDevices.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/foundation/Defaults.h"
#include "platform/permissions/A11yStatusWatch.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "platform/permissions/XInputPresence.h"
#include "tests/support/TestSupport.h"
#include "window/permissions/Permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>

namespace {

bool setA11yEnabled(bool on) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                       "org.freedesktop.DBus.Properties", "Set");
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

int countEntries(const QString& dir) { return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()); }

}  // namespace

class PermissionsSessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir pulseDir_;
    QProcess pulse_;
    QString socket_;

    QProcessEnvironment pulseEnv() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + socket_);
        env.insert("PULSE_RUNTIME_PATH", pulseDir_.path() + "/runtime");
        env.insert("PULSE_STATE_PATH", pulseDir_.path() + "/state");
        // Off the session bus: the session's own server holds the sound server's bus name there.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.remove("DISPLAY");
        return env;
    }
    bool pactl(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(pulseEnv());
        p.start("pactl", args);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(pulseDir_.isValid());
        QDir().mkpath(pulseDir_.path() + "/runtime");
        socket_ = pulseDir_.path() + "/native";
        // This process talks only to the private server from here on.
        qputenv("PULSE_SERVER", ("unix:" + socket_).toUtf8());
        pulse_.setProcessEnvironment(pulseEnv());
        pulse_.setProgram("pulseaudio");
        pulse_.setArguments({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--log-target=file:" + pulseDir_.path() + "/pulse.log",
                             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                             "-L", "module-pipe-source source_name=permmic file=" + pulseDir_.path() +
                                       "/mic.fifo format=s16le rate=48000 channels=1",
                             "-L", "module-null-sink sink_name=permspeaker"});
        pulse_.start();
        QVERIFY(pulse_.waitForStarted(5000));
        QVERIFY(TestSupport::waitUntil([&] { return pactl({"info"}); }, 10000));
    }

    void cleanupTestCase() {
        QVERIFY(setA11yEnabled(true));  // the session's state for later tests
        if (pulse_.state() != QProcess::NotRunning) {
            pulse_.terminate();
            if (!pulse_.waitForFinished(5000))
                pulse_.kill();
            pulse_.waitForFinished(2000);
        }
    }

    // The switch toggled from outside: the reader sees it at once, the model at its next poll.
    void accessibilityFollowsTheBus() {
        LinuxPermissionReader reader(nullptr);
        QVERIFY(setA11yEnabled(true));
        QVERIFY(reader.accessibility());

        Defaults defaults(TestSupport::sandboxRoot() + "/ax/settings.json");
        FakeProgramLauncher desktop;
        Permissions p(defaults, std::make_shared<LinuxPermissionReader>(nullptr), desktop, {});
        p.start();
        QVERIFY(TestSupport::waitUntil([&] { return p.ax(); }));
        QVERIFY(setA11yEnabled(false));
        QVERIFY(!reader.accessibility());
        QElapsedTimer t;
        t.start();
        QVERIFY(TestSupport::waitUntil([&] { return !p.ax(); }, TestSupport::kEventLimitMs));
        QVERIFY2(t.elapsed() <= int(Permissions::kPollInterval * 1000) + 300, qPrintable(QString::number(t.elapsed())));
        QVERIFY(p.axBad());
        // The prompt switches it back on.
        reader.promptAccessibility();
        QVERIFY(TestSupport::waitUntil([&] { return p.ax(); }, TestSupport::kEventLimitMs));
        QVERIFY(reader.accessibility());
    }

    // The repair card's command, run as the user would in a terminal, switches accessibility on,
    // also on a desktop that keeps no GNOME settings (GSettings only in memory there).
    void repairCommandSwitchesAccessibilityOn() {
        LinuxPermissionReader reader(nullptr);
        QVERIFY(setA11yEnabled(false));
        QVERIFY(!reader.accessibility());
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GSETTINGS_BACKEND", "memory");
        shell.setProcessEnvironment(env);
        shell.start("/bin/sh", {"-c", Permissions::repairCommand()});
        const bool ran = shell.waitForFinished(10000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
        const bool on = TestSupport::waitUntil([&] { return reader.accessibility(); }, TestSupport::kEventLimitMs);
        setA11yEnabled(true);  // the rest of the session needs it on, whatever happened
        QVERIFY2(ran, shell.readAllStandardError().constData());
        QVERIFY(on);
    }

    // The poll's accessibility reading comes from the launcher's notices: asked once, then kept.
    void accessibilityNoticesSpareTheAsking() {
        LinuxPermissionReader reader(nullptr);
        int asked = 0;
        A11yStatusWatch watch([&] {
            ++asked;
            return reader.accessibility();
        });
        QVERIFY(watch.watching());
        QVERIFY(setA11yEnabled(true));
        QVERIFY(watch.value());
        QCOMPARE(asked, 1);
        QVERIFY(setA11yEnabled(false));
        QVERIFY(TestSupport::waitUntil([&] { return !watch.value(); }, TestSupport::kEventLimitMs));
        QVERIFY(setA11yEnabled(true));
        QVERIFY(TestSupport::waitUntil([&] { return watch.value(); }, TestSupport::kEventLimitMs));
        for (int i = 0; i < 50; ++i)
            QVERIFY(watch.value());
        QCOMPARE(asked, 1);
    }

    // A display that goes away reads as no input monitoring; a new one is found again.
    void inputMonitoringFollowsTheDisplay() {
        const QByteArray sessionDisplay = qgetenv("DISPLAY");
        QTemporaryDir dir;
        auto startX = [&](QProcess& x) {
            const QString file = dir.path() + "/display";
            QFile::remove(file);
            x.start("sh", {"-c", "exec Xvfb -displayfd 3 -screen 0 320x200x24 -nolisten tcp -noreset 3>\"$1\" 2>/dev/null", "sh", file});
            if (!TestSupport::waitUntil([&] { QFile f(file); return f.open(QIODevice::ReadOnly) && !f.readAll().trimmed().isEmpty(); }, 10000))
                return false;
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            qputenv("DISPLAY", ":" + f.readAll().trimmed());
            return true;
        };
        QProcess x;
        QVERIFY(startX(x));
        XInputPresence presence;
        QVERIFY(TestSupport::waitUntil([&] { return presence.available(); }, 5000));
        x.terminate();
        QVERIFY(x.waitForFinished(5000));
        QVERIFY(!presence.available());
        QProcess x2;
        QVERIFY(startX(x2));
        QVERIFY(TestSupport::waitUntil([&] { return presence.available(); }, 5000));
        x2.terminate();
        x2.waitForFinished(5000);
        qputenv("DISPLAY", sessionDisplay);
    }

    void inputMonitoring() {
        LinuxPermissionReader x11(nullptr);
        QVERIFY(x11.inputMonitoring());  // Xvfb has XInput 2
        QVERIFY(x11.inputMonitoringCommand().isEmpty());
        // Wayland: the keyboards' event devices must be readable (the hotkey reads them).
        QTemporaryDir devices;
        LinuxPermissionReader wayland(nullptr, [] { return true; }, [] { return QStringLiteral("wayland"); }, devices.path());
        QVERIFY(!wayland.inputMonitoring());  // no keyboard to read
        QCOMPARE(wayland.listenState(), PermissionReader::Listen::noKeyboard);  // nor a refusal
        FakeEvdevNode keyboard(devices.filePath(QStringLiteral("event0")));
        QVERIFY(wayland.inputMonitoring());
        QCOMPARE(wayland.listenState(), PermissionReader::Listen::granted);
        QCOMPARE(wayland.inputMonitoringCommand(), QStringLiteral("sudo usermod -aG input \"$USER\""));
        QVERIFY(!x11.systemDictation());
        QVERIFY(!x11.speechRecognition());
    }

    // Authorized with the pipe source, restricted once it is unloaded (a monitor is no input),
    // denied once the server is gone; and many polls leave nothing behind.
    void microphoneStatesAndNoLeaks() {
        auto devices = std::make_shared<PulseAudioDevices>();
        auto reader = std::make_shared<LinuxPermissionReader>(devices);
        QCOMPARE(reader->microphone(), MicState::authorized);

        Defaults defaults(TestSupport::sandboxRoot() + "/mic/settings.json");
        FakeProgramLauncher desktop;
        Permissions p(defaults, reader, desktop, {});
        std::atomic<int> polls{0};
        auto pollMany = [&](int n) {
            // Counted before they are queued: the queue's thread may run some before the loop ends.
            const int target = polls + n;
            for (int i = 0; i < n; ++i)
                p.runOnQueue([&p, &polls] {
                    p.check();
                    ++polls;
                });
            QVERIFY(TestSupport::waitUntil([&] { return polls >= target; }, 60000));
            QTest::qWait(20);  // the results posted to the main thread
        };
        polls = 0;
        pollMany(5);  // the connections and the queue are made on first use
        QVERIFY(p.mic());
        const int fds = countEntries("/proc/self/fd");
        const int threads = countEntries("/proc/self/task");
        polls = 0;
        QElapsedTimer t;
        t.start();
        pollMany(1000);
        qInfo("1000 polls in %lld ms", qint64(t.elapsed()));
        QCOMPARE(countEntries("/proc/self/fd"), fds);
        QCOMPARE(countEntries("/proc/self/task"), threads);

        QCOMPARE(devices->watchedInputCount(), (InputDeviceCount{1, false}));
        QVERIFY(pactl({"unload-module", "module-pipe-source"}));
        QCOMPARE(reader->microphone(), MicState::restricted);
        // The poll's count follows the server's notice (it may come a moment after pactl ends).
        QVERIFY(TestSupport::waitUntil([&] { return devices->watchedInputCount() == InputDeviceCount{0, false}; }, TestSupport::kEventLimitMs));
        p.refresh();
        QVERIFY(TestSupport::waitUntil([&] { return p.micState() == MicState::restricted; }));
        QVERIFY(!p.mic());
        QVERIFY(p.micBad());

        pulse_.terminate();
        QVERIFY(pulse_.waitForFinished(5000));
        QCOMPARE(reader->microphone(), MicState::denied);
        QVERIFY(devices->watchedInputCount().failed);
        p.refresh();
        QVERIFY(TestSupport::waitUntil([&] { return p.micState() == MicState::denied; }));
        // Polls against a missing server leave nothing behind either.
        polls = 0;
        pollMany(5);
        const int fdsDown = countEntries("/proc/self/fd");
        const int threadsDown = countEntries("/proc/self/task");
        polls = 0;
        pollMany(200);
        QCOMPARE(countEntries("/proc/self/fd"), fdsDown);
        QCOMPARE(countEntries("/proc/self/task"), threadsDown);
    }
};

SHUOJIAN_GUI_TEST_MAIN(PermissionsSessionTest)
#include "test_permissions_session.moc"
