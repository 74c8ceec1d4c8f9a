#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace Paths {

namespace {
QString base(QStandardPaths::StandardLocation loc) {
    QString root = QStandardPaths::writableLocation(loc);
    if (root.isEmpty())
        root = QDir::homePath();
    return root + QStringLiteral("/ShuojianMac");
}
}  // namespace

Status ensurePrivateDir(const QString& path) {
    if (!QDir().mkpath(path))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("mkdir ") + path);
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return Error::posix(errno, QStringLiteral("chmod ") + path);
    return {};
}

QString appFolder() {
    const QString p = base(QStandardPaths::GenericDataLocation);
    (void)ensurePrivateDir(p);
    return p;
}

QString privateTempFolder() {
    const QString p = appFolder() + QStringLiteral("/tmp");
    (void)ensurePrivateDir(p);
    return p;
}

QString configFolder() {
    const QString p = base(QStandardPaths::GenericConfigLocation);
    (void)ensurePrivateDir(p);
    return p;
}

Status writePrivateFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return Error::posix(EACCES, f.errorString());
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return Error::posix(EIO, f.errorString());
    }
    if (!f.commit())
        return Error::posix(EIO, f.errorString());
    return {};
}

Result<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Error::posix(f.exists() ? EACCES : ENOENT, f.errorString());
    return f.readAll();
}

Status moveFile(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    const int err = errno;
    if (err != EXDEV)
        return Error::posix(err, QStringLiteral("rename"));
    const QString partial = to + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!QFile::copy(from, partial))
        return Error::posix(EIO, QStringLiteral("copy"));
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(to).constData()) != 0) {
        const int e2 = errno;
        QFile::remove(partial);
        return Error::posix(e2, QStringLiteral("rename"));
    }
    QFile::remove(from);
    return {};
}

}  // namespace Paths

QString Error::describe() const {
    QString s = domain + QLatin1Char(' ') + QString::number(code);
    if (!message.isEmpty())
        s += QStringLiteral(": ") + message;
    return s;
}

Error Error::posix(int err, const QString& what) {
    QString msg = QString::fromLocal8Bit(std::strerror(err));
    if (!what.isEmpty())
        msg = what + QStringLiteral(": ") + msg;
    return Error(ErrorDomain::posix, err, msg);
}
