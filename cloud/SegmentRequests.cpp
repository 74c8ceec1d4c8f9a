#include "cloud/SegmentRequests.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "cloud/Cloud.h"
#include "cloud/NetProbe.h"
#include "platform/foundation/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <chrono>
#include <thread>

namespace Cloud {

namespace {

qint64 segCounter = 0;

qint64 elapsedMs(double since)
{
    return Clock::millisSince(since);  // truncated toward zero
}

}  // namespace

Outcome<SegResult> uploadSegment(const QString& file, const QString& script, std::stop_token stop)
{
    QString logId;
    {
        std::lock_guard<std::mutex> g(segCounterLock());
        logId = QStringLiteral("seg") + QString::number(++segCounter);
    }

    Http::Request req = makeRequest(QStringLiteral("/segment"), "POST", EndpointTimeout::segment);
    req.header("Content-Type", "audio/m4a");
    req.header("X-Script", script.toUtf8());
    req.bodyFile = file;

    const double start = Clock::now();
    const QString rid = QString::asprintf("%08x", QRandomGenerator::system()->generate());
    NetProbe probe(QStringLiteral("s"), rid, 1, file, std::nullopt);
    NetProbe::startPathMonitor();
    const Result<Http::Response> r = segmentSession().send(req, stop, probe.observer());
    // Every outcome is filed at once; a segment record never waits in the pending slot.
    auto fileRecord = [&probe](int http, bool ok, int outChars, std::optional<QString> err) {
        NetRecord rec = probe.baseRecord();
        rec.preMs = -1;
        rec.insMs = -1;
        rec.http = http;
        rec.ok = ok;
        rec.outChars = outChars;
        rec.err = std::move(err);
        NetProbe::file(rec);
    };

    const QString head = QStringLiteral("雲端：POST /segment 請求#") + logId + QStringLiteral(" 第1次 耗時=") +
                         QString::number(elapsedMs(start)) + QStringLiteral("毫秒");
    if (!r.ok()) {
        const Error& e = r.error();
        MicLog::write(head + QStringLiteral(" 錯誤=") + e.domain + QLatin1Char(' ') + QString::number(e.code));
        fileRecord(0, false, -1, NetProbe::errorClass(ServiceError(e)));
        return e;
    }
    const Http::Response& resp = r.value();
    const QString line = head + QStringLiteral(" 狀態=") + QString::number(resp.status) + QStringLiteral(" 回應=") +
                         QString::number(resp.body.size()) + QStringLiteral("位元組");
    if (resp.status == 200) {
        if (std::optional<SegResult> seg = SegResult::parse(resp.body)) {
            MicLog::write(line);
            fileRecord(200, true, Text::characterCount(seg->t), std::nullopt);
            return *seg;
        }
        MicLog::write(line + QStringLiteral(" 錯誤=回應解析失敗"));
        fileRecord(200, false, -1, QStringLiteral("parse"));
        return CloudError::badReply();
    }
    MicLog::write(line);
    fileRecord(resp.status, false, -1, QStringLiteral("http") + QString::number(resp.status));
    if (resp.status == 404)
        return Error(segNotEnabled());
    return CloudError::http(resp.status);
}

void commit(const QString& receipt, std::stop_token stop)
{
    QJsonObject o;
    o.insert(QStringLiteral("spec"), receipt);
    const QByteArray body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Http::Request req = makeRequest(QStringLiteral("/commit"), "POST", EndpointTimeout::commit);
        req.header("Content-Type", "application/json");
        req.body = body;
        const double start = Clock::now();
        const Result<Http::Response> r = sharedSession().send(req, stop);
        if (r.ok()) {
            const int status = r.value().status;
            MicLog::write(QStringLiteral("雲端：POST /commit 請求#- 第") + QString::number(attempt) +
                          QStringLiteral("次 耗時=") + QString::number(elapsedMs(start)) + QStringLiteral("毫秒 狀態=") +
                          QString::number(status));
            if (status == 200 || status == 409)
                return;
        }
        if (attempt == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a cancelled wait still retries
    }
}

SegmentUploader::Transport segmentTransport(const QString& script)
{
    return [script](const QString& file, std::stop_token stop) { return uploadSegment(file, script, stop); };
}

}  // namespace Cloud
