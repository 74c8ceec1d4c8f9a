#include "platform/desktop/XdgUrlOpener.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

Status XdgUrlOpener::open(const QUrl& url) {
    // Only web addresses: anything else (file:, custom schemes) could start a local program.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return Error(ErrorDomain::posix, EINVAL, QStringLiteral("not a web address"));
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return Error(ErrorDomain::posix, ENOENT, QStringLiteral("xdg-open not found"));
    // Started as its own process (no shell, the address one argument), so it outlives nothing of
    // ours and leaves no child to reap.
    if (!QProcess::startDetached(opener, {url.toString(QUrl::FullyEncoded)}))
        return Error(ErrorDomain::posix, ECHILD, QStringLiteral("xdg-open could not be started"));
    return Status::success();
}
