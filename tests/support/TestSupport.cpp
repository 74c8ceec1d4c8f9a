/*
 * Gives each test process a private folder tree and the helpers that work inside it. sandbox()
 * points the environment at the tree and has to run before anything reads those variables;
 * sandboxRoot() returns the same tree. fileModesBind() finds out by trying whether permission bits
 * stop this process, and rerunWhereFileModesBind() repeats the running test in a child where they
 * do.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

namespace TestSupport {

namespace {
// Made on the first call and shared by all later ones, so sandbox() and sandboxRoot() agree.
QTemporaryDir* root() {
    static QTemporaryDir* dir = [] {
        auto* d = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/shuojian-test-XXXXXX"));
        d->setAutoRemove(qEnvironmentVariableIsEmpty("SHUOJIAN_KEEP_SANDBOX"));
        return d;
    }();
    return dir;
}
}  // namespace

void sandbox() {
    const QString r = root()->path();
    const auto mk = [&](const char* var, const QString& sub) {
        const QString p = r + QLatin1Char('/') + sub;
        QDir().mkpath(p);
        ::chmod(QFile::encodeName(p).constData(), 0700);
        qputenv(var, QFile::encodeName(p));
    };
    mk("HOME", QStringLiteral("home"));
    mk("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    mk("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    mk("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    // A session's own runtime folder is kept because sockets such as Wayland's are looked up
    // there.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        mk("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
}

QString sandboxRoot() { return root()->path(); }

QString sourceDir() {
    const QString env = qEnvironmentVariable("SHUOJIAN_SOURCE_DIR");
    return env.isEmpty() ? QStringLiteral(SHUOJIAN_SOURCE_DIR_DEFAULT) : env;
}

int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and the set-id and sticky bits: 0100644 gives 0644.
    return int(st.st_mode & 0777);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // The last look at pred() counts a condition that came true during the final sleep.
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Takes all permissions from a file and tries to read it: success means that modes do not bind.
// When the probe cannot be created the answer is true, so the test runs in this process.
bool fileModesBind() {
    const QString probe = sandboxRoot() + QStringLiteral("/.mode-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly))
        return true;
    f.close();
    ::chmod(QFile::encodeName(probe).constData(), 0);
    const bool readable = QFile(probe).open(QIODevice::ReadOnly);
    QFile::remove(probe);
    return !readable;
}

bool rerunWhereFileModesBind(QString* output) {
    // Qt Test takes "function:tag" as an argument to run a single data row.
    QString which = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag && *tag)
        which += QLatin1Char(':') + QString::fromUtf8(tag);
    // The variable marks the child. If modes do not bind there either, another rerun would start
    // children without end, so it fails instead.
    if (qEnvironmentVariableIsSet("SHUOJIAN_FILE_MODES_CHILD")) {
        if (output)
            *output = QStringLiteral("file modes do not bind even without the override capabilities");
        return false;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SHUOJIAN_FILE_MODES_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The child makes a sandbox of its own; the override capabilities leave its bounding set, so
    // neither it nor anything it starts gets them back.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(), which});
    const bool ran = child.waitForFinished(120000);
    const QString out = QString::fromLocal8Bit(child.readAll());
    if (output)
        *output = QStringLiteral("child run of %1 (without the file-mode override): %2\n%3")
                      .arg(which, ran ? QStringLiteral("exit %1").arg(child.exitCode()) : child.errorString(), out);
    // A child that timed out, crashed or failed a check counts as failed; Qt Test's exit code is 0
    // when all passed.
    return ran && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

}  // namespace TestSupport
