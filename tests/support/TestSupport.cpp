#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <sys/stat.h>

namespace TestSupport {

namespace {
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
    return int(st.st_mode & 0777);
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace TestSupport
