#include "common/MicLog.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace MicLog {

namespace {

constexpr qint64 trimAbove = 512000;  // a file larger than this is cut back before the next line
constexpr qint64 keepBytes = 256000;  // to its last this many bytes

void drainAtExit() { MicLog::sync(); }

// Made once and never destroyed: a worker still holding a line while static objects are torn
// down at exit must not find its queue gone. Lines still queued are written when the application
// object goes away.
SerialQueue& queue() {
    static SerialQueue* q = [] {
        tzset();  // localtime_r needs the time zone loaded
        auto* made = new SerialQueue(QStringLiteral("mic.log"));
        if (QCoreApplication::instance())
            qAddPostRoutine(drainAtExit);
        return made;
    }();
    return *q;
}

// The open(2) of the appends; tests put another in its place. Touched only on the queue.
std::function<int(const char*, int, mode_t)>& openCall() {
    static std::function<int(const char*, int, mode_t)> call;
    return call;
}

int openFile(const QByteArray& path, int flags) {
    const mode_t mode = 0666;  // less the umask: the log is no private file
    if (openCall())
        return openCall()(path.constData(), flags, mode);
    int fd;
    do
        fd = ::open(path.constData(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// The last `bytes` bytes of the file, read at their offset; none when they cannot all be read.
std::optional<QByteArray> readTail(int fd, qint64 size, qint64 bytes) {
    QByteArray tail(bytes, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, tail.data() + got, size_t(bytes - got), off_t(size - bytes + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    return tail;
}

// Cuts a file over the limit back to its last bytes. A plain byte cut: the first kept line may
// start mid-line or inside a multi-byte character; readers of the log cope with that. A file that
// cannot be read (the program may write it but not read it) starts anew, empty: kept as it is, it
// would grow without bound.
void trimIfNeeded(int fd, bool readable, qint64 size) {
    if (size <= trimAbove)
        return;
    const std::optional<QByteArray> tail = readable ? readTail(fd, size, keepBytes) : std::nullopt;
    if (::ftruncate(fd, 0) != 0)
        return;
    if (tail)
        writeAll(fd, tail->constData(), tail->size());  // appended: at the start of the emptied file
}

void append(qint64 msecs, const QString& text) {
    const QByteArray path = QFile::encodeName(fileURL());
    QByteArray line = timestamp(msecs).toUtf8();
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    // Never blocks: a FIFO at the path would hold the open until a reader came, and this queue
    // (and every line and the drain at quit behind it) with it; non-blocking, it opens at once or
    // fails, and only a regular file is written.
    const int flags = O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    bool readable = true;
    int fd = openFile(path, O_RDWR | flags);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = openFile(path, O_WRONLY | flags);
    }
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        trimIfNeeded(fd, readable, qint64(st.st_size));
        writeAll(fd, line.constData(), line.size());
    }
    ::close(fd);
}

}  // namespace

QString timestamp(qint64 msecsSinceEpoch) {
    // Plain integers through snprintf: no locale digits, calendar or month names can slip in.
    qint64 secs = msecsSinceEpoch / 1000;
    qint64 ms = msecsSinceEpoch % 1000;
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm {};
    if (!localtime_r(&t, &tm))
        return QStringLiteral("00-00 00:00:00.000");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
    return QString::fromLatin1(buf);
}

void write(const QString& text) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    queue().async([now, text] { append(now, text); });
}

QString fileURL() { return Paths::appFolder() + QStringLiteral("/mic.log"); }

void sync() {
    queue().sync([] {});
}

void setOpenForTests(std::function<int(const char* path, int flags, mode_t mode)> call) {
    queue().sync([&call] { openCall() = std::move(call); });
}

namespace {
// The platform layer's lines (keystroke roads, keyboards) come here wherever the writer is linked.
[[maybe_unused]] const bool platformLines = (PlatformLog::setSink(&MicLog::write), true);
}  // namespace

}  // namespace MicLog
