// The built program's command line, answered without a display: the usage for --help and -h, the
// version for --version, and for what it does not know one line naming it and where the usage is
// (status 2), never the whole usage. None of them reaches the running copy (this test holds the
// single-instance lock and listens as one) or writes the log.
#include "app/SingleInstance.h"
#include "platform/foundation/AppInfo.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

// Each data row runs the built binary as a child process and compares its exit status and both
// output streams with the row. Before the first row, initTestCase claims the primary role in a
// private runtime directory. Every child gets that same directory, so one that tried to hand its
// arguments to a running copy would find this process and show up as a request on the shared
// instance.
class TestCommandLine : public QObject {
    Q_OBJECT

    QString runtime_;
    std::unique_ptr<SingleInstance> running_;

    static QString binary() { return qEnvironmentVariable("SHUOJIAN_BUILD_DIR") + QStringLiteral("/shuojian"); }

private slots:
    void initTestCase() {
        runtime_ = TestSupport::sandboxRoot() + QStringLiteral("/cli-runtime");
        QVERIFY(QDir().mkpath(runtime_));
        // Owner-only access is what the XDG convention requires of a runtime directory, and the
        // children receive this one as theirs.
        QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        running_ = std::make_unique<SingleInstance>(runtime_, AppInfo::bundleId());
        // Without the primary role here, a request count of zero later would prove nothing.
        QCOMPARE(running_->claim(), SingleInstance::Role::primary);
        QVERIFY(QFileInfo::exists(binary()));
    }

    // A row with status 0 uses only the out column, and any other status uses only err, written
    // without the closing hint line.
    void answeredWithoutADisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // how standard output begins
        QTest::addColumn<QString>("err");  // what standard error holds
        const QString usage = QStringLiteral("Usage: shuojian ");
        const QString version = QStringLiteral("shuojian %1 (%2)\n").arg(AppInfo::shortVersion(), AppInfo::buildNumber());
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << QString();
        QTest::newRow("--help among others") << QStringList{QStringLiteral("--autostart"), QStringLiteral("--help")} << 0
                                             << usage << QString();
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                        << QStringLiteral("shuojian: unknown option '--bogus'");
        // The unknown option wins although --help comes first, so the arguments have to be checked
        // to the end before the usage is printed.
        QTest::newRow("unknown beside --help") << QStringList{QStringLiteral("--help"), QStringLiteral("-x")} << 2 << QString()
                                               << QStringLiteral("shuojian: unknown option '-x'");
        QTest::newRow("stray argument") << QStringList{QStringLiteral("https://example.com")} << 2 << QString()
                                        << QStringLiteral("shuojian: unexpected argument 'https://example.com'");
        QTest::newRow("Qt option without its value") << QStringList{QStringLiteral("-platform")} << 2 << QString()
                                                     << QStringLiteral("shuojian: option '-platform' needs a value");
    }
    void answeredWithoutADisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // A new spy for each row, so its count starts at zero.
        QSignalSpy requests(running_.get(), &SingleInstance::requested);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display and no platform override, a child that tried to open a window could not
        // quietly succeed on the tester's desktop.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SHUOJIAN_QT_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        p.setProcessEnvironment(env);
        p.start(binary(), args);
        // Served while waiting: a copy that forwarded would be answered and seen.
        QVERIFY(TestSupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000));
        const QString stdOut = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(p.readAllStandardError());
        // Checked first because the exit code means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == status, qPrintable(QStringLiteral("status %1\n%2%3").arg(p.exitCode()).arg(stdOut, stdErr)));
        if (status == 0) {
            QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
            QCOMPARE(stdErr, QString());
            // The usage is matched by its beginning and two of its options, while the version must
            // match to the last character.
            if (out.startsWith(QLatin1String("Usage")))
                QVERIFY(stdOut.contains(QLatin1String("--version")) && stdOut.contains(QLatin1String("--autostart")));
            else
                QCOMPARE(stdOut, out);
        } else {
            QCOMPARE(stdOut, QString());
            // An exact comparison: for --bogus the whole stream is "shuojian: unknown option
            // '--bogus'", a newline, the hint and a newline, so usage text printed as well would
            // fail.
            QCOMPARE(stdErr, err + QStringLiteral("\nTry 'shuojian --help'.\n"));
        }
        // Keeps the event loop running a little after the exit, so a request still on its way is
        // delivered before the count.
        QTest::qWait(100);
        QCOMPARE(requests.count(), 0);
        QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/ShuojianMac/mic.log")));
    }
};

SHUOJIAN_TEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
