/*
 * Holds a finished record back until its text is inserted, then writes it to a rolling file and,
 * if a post function was given, sends it as a trace. File work runs on the serial queue, so two
 * rewrites of the file cannot interleave. lock_ guards the pending slot, the stop snapshot and the
 * list of posts. Records leave the slot under the lock but are filed after its release, because
 * fileRecord takes the same lock.
 */
#include "cloud/NetTiming.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/network/PathMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>

namespace {

constexpr int kMaxLines = 200;

}  // namespace

NetTiming::NetTiming(QString file, Network::PathMonitor& monitor, TracePost post)
    : file_(std::move(file)), monitor_(monitor), post_(std::move(post)) {}

NetTiming::~NetTiming() {
    std::vector<std::shared_ptr<Task>> posts;
    {
        std::lock_guard lk(lock_);
        posts.swap(posts_);
    }
    // All posts are told to stop before the first wait, so they wind down together and not one
    // after another.
    for (const auto& t : posts)
        t->cancel();
    for (const auto& t : posts)
        t->wait();
    // The empty job runs behind the queued file jobs, which still use this object.
    queue_.sync([] {});
}

QString NetTiming::defaultFile() { return Paths::appFolder() + QStringLiteral("/net-timing.jsonl"); }

void NetTiming::startPathMonitor() {
    {
        std::lock_guard lk(lock_);
        if (monitorStarted_)
            return;
        // Set before the monitor is started, so a second caller can return while the first is
        // still starting it.
        monitorStarted_ = true;
    }
    monitor_.start([kind = kind_](const QString& k) {
        std::lock_guard lk(kind->lock);
        kind->value = k;
    });
}

QString NetTiming::networkKind() const {
    std::lock_guard lk(kind_->lock);
    return kind_->value;
}

void NetTiming::append(const NetRecord& record, const Paths::DiskCalls& disk) {
    queue_.async([this, path = file_, record, disk] {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return;
        const Result<QByteArray> old = Paths::readFile(path);
        // A missing file is the normal first case and counts as empty.
        if (!old && !old.error().is(ErrorDomain::posix, ENOENT)) {
            // There but unreadable: rewriting it would keep only this record. Left as it is.
            if (!unreadableSaid_)
                SystemLog::write(QStringLiteral("net"),
                                 QStringLiteral("timing file unreadable, records not written: ") + old.error().describe(),
                                 SystemLog::Level::Error);
            unreadableSaid_ = true;
            return;
        }
        // Reset after a good read, so that a later unreadable spell is reported again.
        unreadableSaid_ = false;
        const QString text = old ? QString::fromUtf8(old.value()) : QString();
        const QString line = QString::fromUtf8(QJsonDocument(record.json(true)).toJson(QJsonDocument::Compact));
        if (line.isEmpty())
            return;
        QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.append(line);
        // Drops the oldest lines first: 200 old lines and the new one make 201, so one goes.
        while (lines.size() > kMaxLines)
            lines.removeFirst();
        // A failed write (a full disk) leaves the file as it was and costs only this record; the
        // next one rewrites the file whole. Not a mic.log matter, so the system log hears of it.
        const Status st = Paths::writePrivateFile(path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(), disk);
        if (!st)
            SystemLog::write(QStringLiteral("net"), QStringLiteral("timing record not written: ") + st.error().describe(),
                             SystemLog::Level::Error);
    });
}

void NetTiming::fileRecord(const NetRecord& record) {
    append(record);
    if (!post_)
        return;
    const QByteArray body = NetProbe::traceBody(record);
    auto task = Task::run([post = post_, body](std::stop_token stop) { post(body, stop); });
    std::lock_guard lk(lock_);
    // Finished posts are dropped here, which keeps the list from growing with each record.
    std::erase_if(posts_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    posts_.push_back(std::move(task));
}

void NetTiming::setPending(const NetRecord& record, double start) {
    std::optional<NetRecord> replaced;
    {
        std::lock_guard lk(lock_);
        replaced = std::move(pending_);
        pending_ = record;
        pendingStart_ = start;
    }
    if (replaced)
        fileRecord(*replaced);
}

void NetTiming::flushPending() {
    std::optional<NetRecord> taken;
    {
        std::lock_guard lk(lock_);
        taken = std::move(pending_);
        // Moving out of an optional leaves it engaged, so without the reset the next flush would
        // file a hollow record.
        pending_.reset();
    }
    if (taken)
        fileRecord(*taken);
}

void NetTiming::flushPendingAfterInsert() {
    std::optional<NetRecord> taken;
    double start = 0;
    {
        std::lock_guard lk(lock_);
        taken = std::move(pending_);
        pending_.reset();
        start = pendingStart_;
    }
    if (!taken)
        return;
    // A start of 50.0 and an uptime of 50.12 give 120. A negative result is stored as 0, since -1
    // would read as unknown.
    const int ins = int(std::llround((Clock::uptime() - start) * 1000.0));
    taken->insMs = ins < 1 ? 0 : ins;
    fileRecord(*taken);
}

void NetTiming::clearAll() {
    {
        std::lock_guard lk(lock_);
        pending_.reset();
    }
    // Queued behind earlier appends, so none of them can bring the file back; a later append
    // starts a new one.
    queue_.async([path = file_] { QFile::remove(path); });
}

void NetTiming::sync() { queue_.sync([] {}); }

void NetTiming::setStopUptime(std::optional<double> uptime) {
    std::lock_guard lk(lock_);
    stopUptime_ = uptime;
}

// Taking clears the snapshot, so one stop time is used for one request at most.
std::optional<double> NetTiming::takeStopUptime() {
    std::lock_guard lk(lock_);
    std::optional<double> v = stopUptime_;
    stopUptime_.reset();
    return v;
}
