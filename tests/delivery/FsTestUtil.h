#pragma once
// Small file-system helpers for the queue and history tests.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FsTestUtil {

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets access and modification time to `when` (whole milliseconds kept).
inline bool setMTime(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(ms / 1000);
    ts[0].tv_nsec = ts[1].tv_nsec = long(ms % 1000) * 1000000L;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0) == 0;
}

// The immutable flag: even the superuser can neither change nor delete such a file, nor add
// entries to such a folder. False when the file system does not support it.
inline bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Clears the immutable flag when the scope ends, so the sandbox can be removed.
struct ImmutableGuard {
    QString path;
    bool active = false;
    explicit ImmutableGuard(QString p) : path(std::move(p)) { active = setImmutable(path, true); }
    ~ImmutableGuard() {
        if (active)
            setImmutable(path, false);
    }
};

inline dev_t deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

}  // namespace FsTestUtil
