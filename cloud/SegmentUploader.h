#pragma once
// Ordered upload of the segments of one recording, the service's answer for one segment, and the
// race of the speculative result against a time-out.
#include "cloud/CloudError.h"
#include "platform/foundation/Dispatch.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

// The service's result for one segment: its text, the reply's number "s" exactly as written in the
// reply (never converted), and an opaque string handed back to the service unchanged.
struct SegResult {
    QString t;
    QString sRaw;
    QString g;

    bool operator==(const SegResult&) const = default;

    // Nothing unless the body is UTF-8 JSON object text with string "t" and "g" and a numeric "s".
    static std::optional<SegResult> parse(const QByteArray& body);
    // [{"t":…,"s":<sRaw>,"g":…},…] without spaces; the solidus and non-ASCII are not escaped.
    static QString jsonText(const std::vector<SegResult>& results);
    // Base64 of the UTF-8 of jsonText: the value of X-Segs.
    static QString jsonData(const std::vector<SegResult>& results);
};

// /segment answered 404: the service does not segment. Carried as a platform error of its own
// domain so that it travels in a ServiceError.
inline const QString segNotEnabledDomain = QStringLiteral("SegNotEnabled");
inline Error segNotEnabled() { return Error(segNotEnabledDomain, 404, QStringLiteral("segmenting not enabled")); }
bool isSegNotEnabled(const Cloud::ServiceError& e);

// Deletes a file, ignoring every error (a file already gone included).
void removeFileQuietly(const QString& path);

// One per recording. Segments are encoded and uploaded one at a time, strictly in the order they
// were submitted, on the uploader's own queue; the first failure ends segmenting for good and the
// owner then sends the whole recording.
class SegmentUploader {
public:
    // Sends one segment file; one attempt. The stop token is triggered when the uploader goes away.
    using Transport = std::function<Cloud::Outcome<SegResult>(const QString& file, std::stop_token)>;
    using Encode = std::function<std::optional<QString>(const std::vector<float>&)>;
    using Log = std::function<void(const QString&)>;

    struct Stat {
        int n = 0;
        double secs = 0;
        int ms = 0;
        int attempts = 0;
        bool ok = false;
        bool operator==(const Stat&) const = default;
    };

    SegmentUploader(Transport transport, Encode encode, int maxRetries = 1, double retryDelay = 0.3,
                    Log log = {});
    // Stops an upload in flight, skips the rest and waits for the queue to drain.
    ~SegmentUploader();
    SegmentUploader(const SegmentUploader&) = delete;
    SegmentUploader& operator=(const SegmentUploader&) = delete;

    // Counts the segment at once (so a later finish waits for it) and queues its upload behind
    // every segment submitted before it. Returns at once.
    void submit(std::vector<float> samples);
    // Waits (polling every 20 ms) until every submitted segment was handled: their results in
    // segment order, or nothing when segmenting failed or the time ran out (reason "timeout").
    // An upload still running is not stopped; its late result is dropped.
    std::optional<std::vector<SegResult>> finish(double timeoutSeconds);
    // Sets failed with the reason unless a failure was already recorded.
    void markFailed(const QString& reason);

    std::vector<SegResult> done() const;
    bool failed() const;
    QString failReason() const;
    std::vector<Stat> stats() const;
    int pending() const;
    int submitted() const;

private:
    void upload(const std::vector<float>& samples, int n);
    void markFailedLocked(const QString& reason);
    void endPending();

    Transport transport_;
    Encode encode_;
    int maxRetries_;
    double retryDelay_;
    Log log_;

    mutable std::mutex m_;
    std::vector<SegResult> done_;
    bool failed_ = false;
    QString failReason_;
    std::vector<Stat> stats_;
    int pending_ = 0;
    int submitted_ = 0;

    std::stop_source stop_;
    SerialQueue queue_{QStringLiteral("seg.upload")};
};

// Waits a limited time for a task's value: resumes the continuation exactly once, with the value
// when the task ends first, else with nothing. The loser is not cancelled; a late value is dropped.
// One pool task waits, never longer than `seconds`, and gives up at once when the pool drains.
namespace SegRace {

template <class T>
void run(std::function<void(std::optional<T>)> resume, std::shared_future<T> task, double seconds)
{
    const double wait = seconds > 0 ? seconds : 0;
    Task::run([resume = std::move(resume), task = std::move(task), wait](std::stop_token stop) {
        using Steady = std::chrono::steady_clock;
        const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(wait));
        const auto slice = std::chrono::milliseconds(20);  // how soon a drain is noticed
        bool broken = false;
        while (!stop.stop_requested() && Steady::now() < deadline) {
            if (!broken && task.wait_for(std::min<Steady::duration>(slice, deadline - Steady::now())) == std::future_status::ready) {
                try {
                    T value = task.get();
                    resume(std::optional<T>(std::move(value)));
                    return;
                } catch (...) {
                    broken = true;  // a task that ends without a value (a broken promise) leaves it to the timer
                }
            } else if (broken) {
                sleepFor(stop, std::chrono::duration<double>(std::min<Steady::duration>(slice, deadline - Steady::now())).count());
            }
        }
        resume(std::nullopt);
    });
}

// Blocking form for a caller's task: the value, or nothing after `seconds`.
template <class T>
std::optional<T> wait(std::shared_future<T> task, double seconds)
{
    auto result = std::make_shared<std::promise<std::optional<T>>>();
    std::future<std::optional<T>> f = result->get_future();
    run<T>([result](std::optional<T> v) { result->set_value(std::move(v)); }, std::move(task), seconds);
    return f.get();
}

}  // namespace SegRace
