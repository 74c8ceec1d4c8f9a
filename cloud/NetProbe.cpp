/*
 * Turns the transfer times of one request into millisecond offsets and builds its timing record.
 * The constructor fixes the zero point on two clocks: wall time for the transfer points, uptime
 * for the wait before the upload. The observer stores the points under the lock, and baseRecord
 * reads them back and adds the audio and version facts. The caller then fills in the outcome
 * before json or traceBody serialises the record. An unknown time is -1, which keeps it apart from
 * a real 0.
 */
#include "cloud/NetProbe.h"

#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/media/Decode.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>

#include <cmath>

namespace {

int roundMs(double seconds) { return int(std::llround(seconds * 1000.0)); }

// Keeps ASCII letters, digits and underscores, at most 24 of them: "http 404!" becomes "http404".
// Text with nothing left becomes "unknown", so the field is never empty.
QString cleanErr(const QString& err) {
    QString out;
    for (QChar c : err) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
            out += c;
    }
    out.truncate(24);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

// kind, net and host are forced into fixed sets of values, so an unexpected one is written as the
// fallback and not passed through.
QJsonObject NetRecord::json(bool withTs) const {
    static const QStringList kinds{QStringLiteral("wifi"), QStringLiteral("cell"), QStringLiteral("other"),
                                   QStringLiteral("none")};
    // QJsonObject keeps its keys sorted, so the serialised line is in sorted-key order.
    QJsonObject o;
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("rid"), rid.left(8));
    o.insert(QStringLiteral("attempt"), attempt);
    o.insert(QStringLiteral("kind"), kind == QLatin1String("s") ? QStringLiteral("s") : QStringLiteral("t"));
    o.insert(QStringLiteral("t_upload_start"), tUploadStart);
    o.insert(QStringLiteral("t_upload_done"), tUploadDone);
    o.insert(QStringLiteral("t_resp_header"), tRespHeader);
    o.insert(QStringLiteral("t_resp_done"), tRespDone);
    o.insert(QStringLiteral("pre_ms"), preMs);
    o.insert(QStringLiteral("ins_ms"), insMs);
    o.insert(QStringLiteral("audio_ms"), audioMs);
    o.insert(QStringLiteral("audio_bytes"), audioBytes);
    o.insert(QStringLiteral("out_chars"), outChars);
    o.insert(QStringLiteral("http"), http);
    o.insert(QStringLiteral("ok"), ok);
    o.insert(QStringLiteral("net"), kinds.contains(net) ? net : QStringLiteral("other"));
    o.insert(QStringLiteral("host"), host == QLatin1String("alt") ? QStringLiteral("alt") : QStringLiteral("main"));
    o.insert(QStringLiteral("app"), app);
    if (withTs)
        o.insert(QStringLiteral("ts"), ts);
    // The error is written for failed records only; one left in a successful record is ignored.
    if (!ok && err && !err->isEmpty())
        o.insert(QStringLiteral("err"), cleanErr(*err));
    return o;
}

NetProbe::NetProbe(QString kind_, QString rid_, int attempt_, QString fileURL_, std::optional<double> stopSnap_)
    : t0(Clock::uptime()),
      tsMs(QDateTime::currentMSecsSinceEpoch()),
      kind(std::move(kind_)),
      rid(std::move(rid_)),
      attempt(attempt_),
      fileURL(std::move(fileURL_)),
      stopSnap(stopSnap_),
      wall0_(double(tsMs) / 1000.0) {}

// The times are wall-clock seconds. With wall0_ at 100.0, a request start of 100.25 gives 250; a
// time before wall0_ gives -1, also when the clock was set back meanwhile.
void NetProbe::didFinishCollectingMetrics(const Http::Timings& t) {
    auto point = [this](const std::optional<double>& at) {
        if (!at)
            return -1;
        const double interval = *at - wall0_;
        return interval < 0 ? -1 : roundMs(interval);
    };
    const Points p{point(t.requestStart), point(t.requestEnd), point(t.responseStart), point(t.responseEnd)};
    std::lock_guard lk(lk_);
    pts_ = p;
}

// The observer holds a bare pointer to this probe, so the probe must outlive the request it is
// passed to.
Http::MetricsObserver NetProbe::observer() {
    return [this](const Http::Timings& t) { didFinishCollectingMetrics(t); };
}

NetProbe::Points NetProbe::points() const {
    std::lock_guard lk(lk_);
    return pts_;
}

NetRecord NetProbe::baseRecord(const QString& networkKind) const {
    NetRecord r;
    r.ts = tsMs;
    r.rid = rid;
    r.attempt = attempt;
    r.kind = kind;
    const Points p = points();
    r.tUploadStart = p.start;
    r.tUploadDone = p.done;
    r.tRespHeader = p.header;
    r.tRespDone = p.respDone;
    r.preMs = kind == QLatin1String("t") ? ms(stopSnap, t0) : -1;
    const auto [audioMs, audioBytes] = audioFacts(fileURL);
    r.audioMs = audioMs;
    r.audioBytes = audioBytes;
    r.net = networkKind;
    r.host = QStringLiteral("main");
    r.app = appVersion();
    return r;
}

// The file is probed only when it exists as a regular file. The size stays known even if its audio
// cannot be read. The duration is truncated, not rounded: 1.9996 s gives 1999.
std::pair<qint64, qint64> NetProbe::audioFacts(const QString& file) {
    qint64 bytes = -1;
    const QFileInfo fi(file);
    if (!file.isEmpty() && fi.exists() && fi.isFile())
        bytes = fi.size();
    qint64 duration = -1;
    if (bytes >= 0) {
        const Result<MediaInfo> info = probeAudioFile(file);
        if (info.ok() && info.value().sampleRate > 0 && info.value().durationSec >= 0)
            duration = qint64(info.value().durationSec * 1000.0);
    }
    return {duration, bytes};
}

// A URL error always returns from the switch, so the cancellation test below it serves the other
// kinds of error.
QString NetProbe::errorClass(const Cloud::ServiceError& e) {
    if (e.isURLError()) {
        switch (e.platform()->code) {
        case Http::Code::timedOut:
            return QStringLiteral("timeout");
        case Http::Code::cancelled:
            return QStringLiteral("cancel");
        case Http::Code::notConnectedToInternet:
        case Http::Code::dataNotAllowed:
            return QStringLiteral("offline");
        default:
            return QStringLiteral("io");
        }
    }
    if (e.isCancellation())
        return QStringLiteral("cancel");
    return QStringLiteral("io");
}

// Both values must come from the same clock: 10.0 to 10.5 gives 500. A start after the end counts
// as unknown, not as a negative time.
int NetProbe::ms(std::optional<double> from, double to) {
    if (!from || *from > to)
        return -1;
    return roundMs(to - *from);
}

QByteArray NetProbe::traceBody(const NetRecord& record) {
    QJsonObject o = record.json(false);
    o.insert(QStringLiteral("outcome"), QStringLiteral("net_timing"));
    return compact(o);
}

QString NetProbe::appVersion() {
    static const QString v = AppInfo::shortVersion();
    return v;
}
