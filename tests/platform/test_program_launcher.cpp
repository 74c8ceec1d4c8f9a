// The program launcher: programs get their arguments as a list (no shell ever sees them), and
// program lookup stays on PATH.
#include "platform/desktop/ProcessLauncher.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

// Starts a real touch through ProcessLauncher and judges by the files it leaves behind, then asks
// findProgram() for names that should and should not resolve.
class ProgramLauncherTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsNeverReachAShell() {
        ProcessLauncher launcher;
        const QString root = TestSupport::sandboxRoot();
        QDir::setCurrent(root);
        // A shell would run the parts after the semicolon, in $( ) and in backticks, leaving
        // pwned, pwned2 and pwned3 in the current folder, which is root. As one argument it is a
        // single odd file name.
        const QString odd = root + "/a b; touch pwned $(touch pwned2) `touch pwned3`";
        const QString touch = launcher.findProgram("touch");
        QVERIFY(!touch.isEmpty());
        QVERIFY(launcher.startDetached(touch, {odd}).ok());
        QVERIFY(TestSupport::waitUntil([&] { return QFile::exists(odd); }));
        // Absence cannot be waited for, so a stray command gets a moment to show itself.
        QTest::qWait(100);
        for (const char* name : {"pwned", "pwned2", "pwned3"})
            QVERIFY(!QFile::exists(root + "/" + name));
        QVERIFY(!launcher.startDetached(root + "/no-such-program", {}).ok());
        QVERIFY(!launcher.startDetached(QString(), {}).ok());
    }

    void programLookup() {
        ProcessLauncher launcher;
        QVERIFY(launcher.findProgram("sh").endsWith("/sh"));
        QVERIFY(launcher.findProgram("no-such-program-here").isEmpty());
        QVERIFY(launcher.findProgram("../bin/sh").isEmpty());
        QVERIFY(launcher.findProgram("/bin/sh").isEmpty());
        QVERIFY(launcher.findProgram(QString()).isEmpty());
    }
};

SHUOJIAN_TEST_MAIN(ProgramLauncherTest)
#include "test_program_launcher.moc"
