#include "common/MicLog.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <ctime>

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

// Cuts a file over the limit back to its last bytes. A plain byte cut: the first kept line may
// start mid-line or inside a multi-byte character; readers of the log cope with that.
void trimIfNeeded(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= trimAbove)
        return;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = in.readAll();
    in.close();
    if (all.size() <= trimAbove)
        return;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    out.write(all.right(keepBytes));
    out.close();
}

void append(qint64 msecs, const QString& text) {
    const QString path = fileURL();
    trimIfNeeded(path);
    QByteArray line = timestamp(msecs).toUtf8();
    line += ' ';
    line += text.toUtf8();
    line += '\n';
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        f.write(line);
        f.close();
        return;
    }
    // Could not open it for appending: the line becomes the file's whole content.
    QFile fresh(path);
    if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fresh.write(line);
        fresh.close();
    }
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

namespace {
// The platform layer's lines (keystroke roads, keyboards) come here wherever the writer is linked.
[[maybe_unused]] const bool platformLines = (PlatformLog::setSink(&MicLog::write), true);
}  // namespace

}  // namespace MicLog
