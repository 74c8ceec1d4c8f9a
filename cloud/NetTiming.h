#pragma once
// The timing records of one service client: each upload's record goes as one line into
// net-timing.jsonl (the last 200) and as a /trace post. A successful transcription's record waits
// in the pending slot until its text was inserted, so that it can carry the insertion time. Also
// holds the stop-time snapshot and the network kind the records carry.
#include "cloud/NetProbe.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace Network {
class PathMonitor;
}

class NetTiming {
public:
    // Sends one record's /trace body; runs on a pool task, best effort.
    using TracePost = std::function<void(const QByteArray& body, std::stop_token stop)>;

    // file: the timing file; monitor: tells the network kind once started (must outlive this).
    NetTiming(QString file, Network::PathMonitor& monitor, TracePost post);
    // Cancels the posts still running and waits for them, then for the queued file work.
    ~NetTiming();
    NetTiming(const NetTiming&) = delete;
    NetTiming& operator=(const NetTiming&) = delete;

    // net-timing.jsonl in the application folder: where the program keeps its records.
    static QString defaultFile();
    const QString& file() const { return file_; }

    // Starts the path monitor on the first call; later calls do nothing.
    void startPathMonitor();
    QString networkKind() const;

    // Queues the record's line onto the timing file, written through `disk` (tests play a full
    // disk with it). A file that is there but cannot be read is left as it is (the record is not
    // written; the system log says so once).
    void append(const NetRecord& record, const Paths::DiskCalls& disk = {});
    // Appends the record and posts it to /trace on a pool task.
    void fileRecord(const NetRecord& record);
    // Keeps the record in the pending slot (start: the uptime the insertion time counts from);
    // a record already there is filed as it was.
    void setPending(const NetRecord& record, double start);
    void flushPending();
    // Files the pending record with the time since its start as the insertion time.
    void flushPendingAfterInsert();
    // Drops the pending record and removes the timing file.
    void clearAll();
    // Waits until the file work queued so far is done.
    void sync();

    // The stop-time snapshot: set when a recording ends, cleared when one starts, taken by the
    // first fresh attempt of a transcription.
    void setStopUptime(std::optional<double> uptime);
    std::optional<double> takeStopUptime();

private:
    struct Kind {
        std::mutex lock;
        QString value = QStringLiteral("other");
    };

    const QString file_;
    Network::PathMonitor& monitor_;
    const TracePost post_;
    // Shared with the monitor's handler, which may be called after this object is gone.
    const std::shared_ptr<Kind> kind_ = std::make_shared<Kind>();

    std::mutex lock_;  // guards the members below
    bool monitorStarted_ = false;
    std::optional<NetRecord> pending_;
    double pendingStart_ = 0;
    std::optional<double> stopUptime_;
    std::vector<std::shared_ptr<Task>> posts_;
    bool unreadableSaid_ = false;  // the file's unreadability was reported (queue_ only)

    SerialQueue queue_{QStringLiteral("net.timing")};
};
