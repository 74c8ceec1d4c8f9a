/*
 * Finds and creates the program's own folders, and writes, reads, dates and moves files with
 * errors returned as values. Both writers go through writeAtomically, which fills a temporary file
 * beside the target and renames it into place. Both readers open with openRegular and pass the
 * descriptor to readOpened, which closes it on every way out; unreadable opens the same way but
 * closes it itself. System failures become Error::posix values, so errno has to be captured before
 * any cleanup call can change it.
 */
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

namespace {
// Falls back to the home folder when Qt knows no writable location, so the result never becomes a
// path directly under the root.
QString base(QStandardPaths::StandardLocation loc) {
    QString root = QStandardPaths::writableLocation(loc);
    if (root.isEmpty())
        root = QDir::homePath();
    return root + QStringLiteral("/ShuojianMac");
}
}  // namespace

Status ensurePrivateDir(const QString& path) {
    // mkpath reports only true or false, so the code comes from errno, or is EACCES when errno
    // holds zero.
    if (!QDir().mkpath(path))
        return Error::posix(errno ? errno : EACCES, QStringLiteral("mkdir ") + path);
    // Runs for a folder that already existed too, so wider permissions on it are narrowed again.
    // Parents made by mkpath are not touched.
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
    // Going through appFolder() gives the parent its 0700 as well, since ensurePrivateDir changes
    // only the last folder.
    const QString p = appFolder() + QStringLiteral("/tmp");
    (void)ensurePrivateDir(p);
    return p;
}

QString configFolder() {
    const QString p = base(QStandardPaths::GenericConfigLocation);
    (void)ensurePrivateDir(p);
    return p;
}

namespace {
// Without a mode the file keeps the 0600 that mkostemp gives it.
Status writeAtomically(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode, const DiskCalls& disk) {
    // QSaveFile is not used: it buffers the bytes and, when the flush fails (a full disk), still
    // renames the short temporary file over the target and reports success.
    QString target = path;
    // rename would replace the link itself, so the link is resolved first and the temporary file
    // is made in the folder of the real file.
    const QFileInfo link(path);
    if (link.isSymLink() && !link.symLinkTarget().isEmpty())
        target = link.symLinkTarget();
    const QFileInfo info(target);
    // The same folder means the same file system, which rename needs. For /a/b.json the template
    // is /a/.b.json.XXXXXX, and mkostemp overwrites the X's in place, so temp then holds the real
    // name.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0)
        return Error::posix(errno, QStringLiteral("create temporary file for ") + path);
    // err is a parameter, so the caller's errno is read before close and unlink can overwrite it.
    auto abandon = [&](int err, const QString& what) -> Status {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.constData());
        return Error::posix(err, what + QLatin1Char(' ') + path);
    };
    // fchmod ignores the umask, so the file gets exactly these bits; the mask drops the file type
    // bits a stat mode carries.
    if (mode && ::fchmod(fd, *mode & 07777) != 0)
        return abandon(errno, QStringLiteral("chmod"));

    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    // write may take fewer bytes than offered: if 4 of 10 are taken, p moves on by 4 and the next
    // round offers the remaining 6.
    while (left > 0) {
        const ssize_t n = disk.write ? disk.write(fd, p, left) : ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno, QStringLiteral("write"));
        }
        if (n == 0)
            return abandon(EIO, QStringLiteral("write"));  // no progress: never spin
        p += n;
        left -= size_t(n);
    }
    // Has to come before the rename, or a crash could leave the target's name on content that
    // never reached the disk.
    if ((disk.fsync ? disk.fsync(fd) : ::fsync(fd)) != 0)
        return abandon(errno, QStringLiteral("sync"));
    const int closed = ::close(fd);
    // Cleared even when close failed, so abandon does not close the number again; another thread
    // may already have been given it.
    fd = -1;
    if (closed != 0)
        return abandon(errno, QStringLiteral("close"));
    if (::rename(temp.constData(), QFile::encodeName(target).constData()) != 0)
        return abandon(errno, QStringLiteral("rename"));
    // The new content is in place; syncing the folder only makes the rename itself durable, so a
    // failure there is no failure of the write.
    const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}
}  // namespace

Status writePrivateFile(const QString& path, const QByteArray& bytes, const DiskCalls& disk) {
    return writeAtomically(path, bytes, std::nullopt, disk);
}

Status writeFileWithMode(const QString& path, const QByteArray& bytes, mode_t mode, const DiskCalls& disk) {
    return writeAtomically(path, bytes, mode, disk);
}

namespace {
// A regular file opened for reading (its descriptor and size). Anything else (a FIFO, a device, a
// folder) is refused without a blocking open.
struct OpenFile {
    int fd = -1;
    qint64 size = 0;
    mode_t mode = 0;
};
Result<OpenFile> openRegular(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return Error::posix(errno, QStringLiteral("stat ") + path);
    if (!S_ISREG(st.st_mode))
        return Error::posix(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, QStringLiteral("not a regular file: ") + path);
    // Non-blocking in case the path was swapped for a FIFO since the stat; checked again below.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, QStringLiteral("open ") + path);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error::posix(EINVAL, QStringLiteral("not a regular file: ") + path);
    }
    // Size and mode come from the fstat, so they describe the file actually opened, not whatever
    // the path named earlier.
    return OpenFile{fd, qint64(st.st_size), mode_t(st.st_mode & 07777)};
}

// The rest of an opened file (closed on return), at most maxBytes when that is >= 0.
Result<QByteArray> readOpened(const OpenFile& opened, const QString& path, qint64 maxBytes) {
    const int fd = opened.fd;
    const auto tooLong = [&] {
        ::close(fd);
        return Error::posix(EFBIG, QStringLiteral("read ") + path);
    };
    // Refuses by the size at opening before reading anything; the check inside the loop covers
    // growth, and overshoots the limit by at most one buffer.
    if (maxBytes >= 0 && opened.size > maxBytes)
        return tooLong();
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return Error::posix(err, QStringLiteral("read ") + path);
        }
        if (n == 0)
            break;
        out.append(buf, n);
        if (maxBytes >= 0 && out.size() > maxBytes)
            return tooLong();  // grew while being read
    }
    ::close(fd);
    return out;
}
}  // namespace

Result<QByteArray> readFile(const QString& path, qint64 maxBytes) {
    const Result<OpenFile> opened = openRegular(path);
    if (!opened)
        return opened.error();
    return readOpened(opened.value(), path, maxBytes);
}

Result<WholeFile> readWholeFile(const QString& path, qint64 maxBytes) {
    const Result<OpenFile> opened = openRegular(path);
    if (!opened)
        return opened.error();
    Result<QByteArray> bytes = readOpened(opened.value(), path, maxBytes);
    if (!bytes)
        return bytes.error();
    // Only a shortfall fails: 60 bytes read from a file opened at 100 gives EIO, while a file that
    // grew within maxBytes is accepted.
    if (bytes.value().size() < opened.value().size)
        return Error::posix(EIO, QStringLiteral("read %1 of %2 bytes of ").arg(bytes.value().size()).arg(opened.value().size) + path);
    return WholeFile{std::move(bytes).value(), opened.value().mode};
}

std::optional<Error> unreadable(const QString& path) {
    const Result<OpenFile> opened = openRegular(path);
    // ENOENT means nothing is there to lose, so it counts as no problem; other errors, such as
    // EACCES or a folder at the path, are passed on.
    if (!opened)
        return opened.error().is(ErrorDomain::posix, ENOENT) ? std::nullopt : std::optional<Error>(opened.error());
    ::close(opened.value().fd);
    return std::nullopt;
}

void setModified(const QString& path, const timespec& when) {
    // The first entry is the access time, which UTIME_OMIT leaves unchanged.
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    (void)::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

Status moveFile(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    const int err = errno;
    // Only EXDEV, a move between file systems, is worth a copy; other errors are returned with the
    // source untouched.
    if (err != EXDEV)
        return Error::posix(err, QStringLiteral("rename"));
    // The copy grows under a side name in the destination folder, so a half-copied file never
    // appears at `to`, and the last step is a rename within one file system.
    const QString partial = to + QStringLiteral(".partial");
    // QFile::copy refuses to overwrite, so a leftover from an interrupted move would block this
    // one.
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

// Takes the code as an argument so callers can pass a saved errno. ENOENT with "open /a" gives the
// message "open /a: No such file or directory" in an English locale, which describe() puts after
// the domain and code.
Error Error::posix(int err, const QString& what) {
    QString msg = QString::fromLocal8Bit(std::strerror(err));
    if (!what.isEmpty())
        msg = what + QStringLiteral(": ") + msg;
    return Error(ErrorDomain::posix, err, msg);
}
