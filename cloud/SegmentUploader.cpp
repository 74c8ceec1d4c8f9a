/*
 * Takes the segments of one recording through a single serial queue: each job encodes its samples
 * to a file, sends the file through the injected transport, and stores either the parsed result or
 * the failure that ends segmenting. The results, the failure flag and the pending count are shared
 * under one mutex, so the submitting thread, the queue and a waiting finish see them consistently.
 * Once a failure is recorded it is never cleared, and jobs still queued then leave without
 * sending. The parsing helpers keep the reply's number as text, so it can be written back
 * unchanged.
 */
#include "cloud/SegmentUploader.h"
#include "platform/foundation/Text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <chrono>
#include <thread>

namespace {

// Counts a tab or a Unicode space separator, so a no-break space is blank but a line break is not.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// A cancellation can arrive in two shapes: the service error's own kind, or a platform error from
// the URL domain with the cancelled code. Both must be recognised, or a cancelled upload would be
// retried.
bool isCancellationLike(const Cloud::ServiceError& e)
{
    if (e.isCancellation())
        return true;
    const Error* p = e.platform();
    return p && p->domain == ErrorDomain::url && p->code == Http::Code::cancelled;
}

// The name of the error's type, as the give-up line shows it.
QString typeName(const Cloud::ServiceError& e)
{
    if (e.isCloud())
        return QStringLiteral("CloudError");
    if (e.isURLError())
        return QStringLiteral("URLError");
    if (e.isCancellation())
        return QStringLiteral("CancellationError");
    return e.platform()->domain;
}

}  // namespace

// ---- SegResult ----

std::optional<SegResult> SegResult::parse(const QByteArray& body)
{
    // Stateless makes a multi-byte sequence cut off at the end of the body an error instead of
    // state kept for a next call. The decoding runs when the result becomes a QString, so hasError
    // has to be asked after that line.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = dec.decode(body);
    if (dec.hasError())
        return std::nullopt;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue t = o.value(QLatin1String("t"));
    const QJsonValue g = o.value(QLatin1String("g"));
    if (!t.isString() || !g.isString())
        return std::nullopt;
    // The number is taken from the text itself so that it goes back exactly as the service wrote it.
    static const QRegularExpression sNumber(QStringLiteral("\"s\"\\s*:\\s*([-0-9.eE+]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // A reply with "s": 0.10 yields "0.10" here, where a conversion through double would give back
    // 0.1. A quoted number does not match, because a quote follows the colon, and the whole reply
    // is then rejected.
    const QRegularExpressionMatch m = sNumber.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString matched = m.captured(0);
    const QString afterColon = matched.mid(matched.indexOf(QLatin1Char(':')) + 1);
    return SegResult{t.toString(), trimBlanks(afterColon), g.toString()};
}

// The number's text goes in unquoted and unchecked, so sRaw must already be a valid JSON number.
// An empty list gives "[]".
QString SegResult::jsonText(const std::vector<SegResult>& results)
{
    QString out = QStringLiteral("[");
    bool first = true;
    for (const SegResult& r : results) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1String("{\"t\":");
        Text::appendJsonString(out, r.t);
        out += QLatin1String(",\"s\":");
        out += r.sRaw;
        out += QLatin1String(",\"g\":");
        Text::appendJsonString(out, r.g);
        out += QLatin1Char('}');
    }
    out += QLatin1Char(']');
    return out;
}

QString SegResult::jsonData(const std::vector<SegResult>& results)
{
    // Base64 output is pure ASCII, so the Latin-1 conversion loses nothing even when the texts are
    // Chinese.
    return QString::fromLatin1(jsonText(results).toUtf8().toBase64());
}

bool isSegNotEnabled(const Cloud::ServiceError& e)
{
    // The domain alone decides; the error's code is not looked at.
    const Error* p = e.platform();
    return p && p->domain == segNotEnabledDomain;
}

void removeFileQuietly(const QString& path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

// ---- SegmentUploader ----

SegmentUploader::SegmentUploader(Transport transport, Encode encode, int maxRetries, double retryDelay, Log log)
    : transport_(std::move(transport)),
      encode_(std::move(encode)),
      maxRetries_(maxRetries),
      retryDelay_(retryDelay),
      log_(std::move(log))
{
}

SegmentUploader::~SegmentUploader()
{
    // The failure is recorded before the stop is requested, so a transport that returns because of
    // the stop finds failed() true and leaves without a retry, a statistic or a log line.
    markFailed(QStringLiteral("cancel"));
    stop_.request_stop();
    // queue_, the last member, is destroyed first: its remaining jobs see the failure and skip,
    // and it joins before anything they use goes away.
}

void SegmentUploader::submit(std::vector<float> samples)
{
    int n;
    {
        // The count goes up before the job is queued; otherwise a finish called right after submit
        // could see nothing pending and return without this segment. Numbers start at 1.
        std::lock_guard<std::mutex> g(m_);
        ++pending_;
        n = ++submitted_;
    }
    // The queue runs one job at a time in submission order: each segment waits for the whole
    // handling (retry included) of the one before.
    queue_.async([this, s = std::move(samples), n]() { upload(s, n); });
}

// Every way out of upload must call this exactly once, and only after the result or failure is
// recorded, because finish takes a count of zero to mean that everything is settled.
void SegmentUploader::endPending()
{
    std::lock_guard<std::mutex> g(m_);
    --pending_;
}

// The caller must hold m_, which is not recursive; upload and finish use this form inside their
// own locked blocks. The first reason stands, so a later "cancel" does not replace an earlier
// "timeout".
void SegmentUploader::markFailedLocked(const QString& reason)
{
    if (failed_)
        return;
    failed_ = true;
    failReason_ = reason;
}

void SegmentUploader::markFailed(const QString& reason)
{
    std::lock_guard<std::mutex> g(m_);
    markFailedLocked(reason);
}

void SegmentUploader::upload(const std::vector<float>& samples, int n)
{
    if (failed()) {
        endPending();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // 24000 samples at 16 kHz count as 1.5 seconds.
    const double secs = double(samples.size()) / 16000.0;

    const std::optional<QString> file = encode_ ? encode_(samples) : std::nullopt;
    if (!file) {
        markFailed(QStringLiteral("encode"));
        endPending();
        return;
    }
    // Encoding takes time, and a failure may have been recorded meanwhile; the finished file then
    // has to be deleted here, as nobody else knows its path.
    if (failed()) {
        removeFileQuietly(*file);
        endPending();
        return;
    }

    const std::stop_token stop = stop_.get_token();
    for (int attempt = 1;; ++attempt) {
        Cloud::Outcome<SegResult> r = transport_(*file, stop);
        // Measured from the start of the job, so it includes the encoding, earlier attempts and
        // the waits between them.
        const int ms = int(clock.elapsed());
        if (r.ok()) {
            bool kept = false;
            {
                std::lock_guard<std::mutex> g(m_);
                // Checked under the same lock as the append: after a timeout in finish a late
                // success is dropped and the list no longer grows. The log call waits until the
                // lock is released.
                if (!failed_) {
                    done_.push_back(r.value());
                    stats_.push_back({n, secs, ms, attempt, true});
                    kept = true;
                }
            }
            if (kept && log_)
                log_(QString::asprintf("分段上傳：第 %d 段 %.1f 秒 耗時=%d毫秒 嘗試=%d 成功", n, secs, ms, attempt));
            removeFileQuietly(*file);
            endPending();
            return;
        }

        const Cloud::ServiceError& e = r.error();
        if (failed()) {
            removeFileQuietly(*file);
            endPending();
            return;
        }
        const bool notEnabled = isSegNotEnabled(e);
        // With maxRetries_ 1, attempt 1 may be repeated and attempt 2 falls through to giving up.
        // A service without segmenting and a cancellation are final at once, since repeating would
        // not change them.
        if (!notEnabled && !isCancellationLike(e) && attempt <= maxRetries_) {
            if (log_)
                log_(QString::asprintf("分段上傳：第 %d 段 %.1f 秒 第 %d 次失敗，重試 1 次", n, secs, attempt));
            // The wait is not cut short: a stopped uploader still makes the retry, which then
            // ends at once as cancelled.
            std::this_thread::sleep_for(std::chrono::milliseconds(qint64(retryDelay_ * 1000)));
            // A failure recorded during the wait, such as a timeout in finish, ends the segment
            // here without another transport call.
            if (failed()) {
                removeFileQuietly(*file);
                endPending();
                return;
            }
            continue;
        }

        {
            // The statistic and the failure are set in one locked step, so a reader that sees this
            // failure also finds its statistic.
            std::lock_guard<std::mutex> g(m_);
            stats_.push_back({n, secs, ms, attempt, false});
            markFailedLocked(notEnabled ? QStringLiteral("not_enabled") : QStringLiteral("upload"));
        }
        if (log_) {
            const QString reason = notEnabled ? QStringLiteral("雲端未開放") : typeName(e);
            log_(QString::asprintf("分段上傳：第 %d 段 %.1f 秒 耗時=%d毫秒 嘗試=%d 失敗（", n, secs, ms, attempt) +
                 reason + QStringLiteral("），放棄分段改整段"));
        }
        removeFileQuietly(*file);
        endPending();
        return;
    }
}

std::optional<std::vector<SegResult>> SegmentUploader::finish(double timeoutSeconds)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 deadlineMs = qint64(timeoutSeconds * 1000);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_);
            // Completion is tested before the deadline, so finished work is returned even when the
            // time is already up, and a time-out of 0 still succeeds with nothing pending. Without
            // submissions the result is an empty list, not nothing.
            if (pending_ <= 0) {
                if (!failed_)
                    return done_;
                return std::nullopt;
            }
            // A failure is final, so there is no point in waiting for the jobs still pending.
            if (failed_)
                return std::nullopt;
            if (clock.elapsed() >= deadlineMs) {
                // Recording the time-out as a failure is what makes queued jobs skip and a running
                // upload drop its result.
                markFailedLocked(QStringLiteral("timeout"));
                return std::nullopt;
            }
        }
        // Sleeps outside the locked block, so that the queue can take the mutex and make progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A copy taken under the lock; after a failure it still holds the segments that succeeded before
// it.
std::vector<SegResult> SegmentUploader::done() const
{
    std::lock_guard<std::mutex> g(m_);
    return done_;
}
bool SegmentUploader::failed() const
{
    std::lock_guard<std::mutex> g(m_);
    return failed_;
}
QString SegmentUploader::failReason() const
{
    std::lock_guard<std::mutex> g(m_);
    return failReason_;
}
std::vector<SegmentUploader::Stat> SegmentUploader::stats() const
{
    std::lock_guard<std::mutex> g(m_);
    return stats_;
}
int SegmentUploader::pending() const
{
    std::lock_guard<std::mutex> g(m_);
    return pending_;
}
int SegmentUploader::submitted() const
{
    std::lock_guard<std::mutex> g(m_);
    return submitted_;
}
