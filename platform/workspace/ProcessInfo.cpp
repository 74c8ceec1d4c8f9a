/*
 * Reads a process's facts from its /proc entries afresh on each call, so nothing is cached and a
 * process may end between two calls. Failures come back as false or an empty string, leaving the
 * fallback to the caller.
 */
#include "platform/workspace/ProcessInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <optional>

namespace ProcessInfo {

bool stat(qint64 pid, char* state, quint64* startTicks) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = f.readAll();
    const int close = line.lastIndexOf(')');  // the command name may hold spaces and parentheses
    if (close < 0)
        return false;
    // Skipping ") " puts field n at rest[n - 3]: the state, field 3, is rest[0] and the start
    // time, field 22, is rest[19], hence the minimum of 20 parts.
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 20)
        return false;
    *state = rest[0].isEmpty() ? '?' : rest[0][0];
    *startTicks = rest[19].toULongLong();
    return true;
}

QString executableName(qint64 pid) {
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).fileName();
    // The exe link of another user's process can't normally be read, but comm can; the kernel cuts
    // it to 15 characters and ends it with a newline, which trimmed() drops.
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    if (f.open(QIODevice::ReadOnly))
        return QString::fromUtf8(f.readAll()).trimmed();
    return {};
}

QString launchedDesktopId(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The "=" is part of the key; without it this prefix would match the _PID entry too.
    static const QByteArray fileKey = QByteArrayLiteral("GIO_LAUNCHED_DESKTOP_FILE=");
    static const QByteArray pidKey = QByteArrayLiteral("GIO_LAUNCHED_DESKTOP_FILE_PID=");
    QByteArray file;
    std::optional<qint64> launched;
    for (const QByteArray& entry : f.readAll().split('\0')) {
        if (entry.startsWith(fileKey)) {
            file = entry.mid(fileKey.size());
        } else if (entry.startsWith(pidKey)) {
            bool ok = false;
            const qint64 n = entry.mid(pidKey.size()).toLongLong(&ok);
            // An unreadable number leaves launched empty, which never equals pid.
            if (ok)
                launched = n;
        }
    }
    // Children inherit the variables: a program started from a terminal carries the terminal's.
    // Only the process the desktop started is named by them.
    if (file.isEmpty() || launched != pid)
        return {};
    QString id = QFileInfo(QFile::decodeName(file)).fileName();
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

}  // namespace ProcessInfo
