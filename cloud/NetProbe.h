#pragma once
// Timing of uploads to the service. One NetProbe per request collects the transfer times; the
// request code fills a NetRecord from it and files it with the client's NetTiming.
#include "cloud/CloudError.h"
#include "platform/http/Http.h"

#include <QJsonObject>
#include <QString>

#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

struct NetRecord {
    qint64 ts = 0;
    QString rid;
    int attempt = 1;
    QString kind = QStringLiteral("t");
    int tUploadStart = -1;
    int tUploadDone = -1;
    int tRespHeader = -1;
    int tRespDone = -1;
    int preMs = -1;
    int insMs = -1;
    qint64 audioMs = -1;
    qint64 audioBytes = -1;
    int outChars = -1;
    int http = 0;
    bool ok = false;
    std::optional<QString> err;
    QString net = QStringLiteral("other");
    QString host = QStringLiteral("main");
    QString app;

    // The line's members (with "ts" only when withTs); see NetProbe::lineFor for the text.
    QJsonObject json(bool withTs) const;
};

class NetProbe {
public:
    struct Points {
        int start = -1;
        int done = -1;
        int header = -1;
        int respDone = -1;
    };

    // Made immediately before the upload starts.
    NetProbe(QString kind, QString rid, int attempt, QString fileURL, std::optional<double> stopSnap);
    NetProbe(const NetProbe&) = delete;
    NetProbe& operator=(const NetProbe&) = delete;

    // Takes the transfer times of the request (milliseconds since the probe was made; -1 for a time
    // not reported or before it).
    void didFinishCollectingMetrics(const Http::Timings& timings);
    // An observer for Http::Session::send that feeds this probe.
    Http::MetricsObserver observer();
    Points points() const;

    // A record with the probe's facts: ts, rid, attempt, kind, the four times, preMs (kind "t"),
    // audio facts, the network kind given, host and app version. The caller adds the outcome.
    NetRecord baseRecord(const QString& networkKind) const;

    const double t0;      // uptime when made
    const qint64 tsMs;    // wall clock when made, ms since 1970
    const QString kind;
    const QString rid;
    const int attempt;
    const QString fileURL;
    const std::optional<double> stopSnap;

    // --- the record's pieces ---
    static std::pair<qint64, qint64> audioFacts(const QString& file);  // (ms, bytes), -1 unknown
    static QString errorClass(const Cloud::ServiceError& e);
    static int ms(std::optional<double> from, double to);
    static QByteArray traceBody(const NetRecord& record);
    static QString appVersion();

private:
    mutable std::mutex lk_;
    Points pts_;
    double wall0_;  // seconds since 1970
};
