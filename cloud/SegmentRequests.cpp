/*
 * Sends a segment file or a commit confirmation through the client's sessions and turns the answer
 * into a result, log lines and, for segments, a timing record. uploadSegment makes a single
 * attempt and hands any failure to its caller, while commit retries once by itself and keeps
 * failures inside. segmentTransport binds the client and script, so that an uploader needs to pass
 * only a file and a stop token.
 */
#include "cloud/SegmentRequests.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "cloud/CloudClient.h"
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

qint64 elapsedMs(double since)
{
    return Clock::millisSince(since);  // truncated toward zero
}

}  // namespace

Outcome<SegResult> uploadSegment(CloudClient& client, const QString& file, const QString& script, std::stop_token stop)
{
    const QString logId = QStringLiteral("seg") + QString::number(client.nextSegmentNumber());
    NetTiming& timing = client.timing();

    Http::Request req = client.makeRequest(QStringLiteral("/segment"), "POST", EndpointTimeout::segment);
    req.header("Content-Type", "audio/m4a");
    req.header("X-Script", script.toUtf8());
    req.bodyFile = file;

    const double start = Clock::now();
    // Padded with zeros to exactly eight hex digits, the length the record keeps: 0x2a becomes
    // 0000002a.
    const QString rid = QString::asprintf("%08x", QRandomGenerator::system()->generate());
    // Made just before the send, because its creation is the zero point of the transfer times. It
    // has no stop snapshot, as a segment leaves while the recording may still run.
    NetProbe probe(QStringLiteral("s"), rid, 1, file, std::nullopt);
    timing.startPathMonitor();
    const Result<Http::Response> r = client.segmentSession().send(req, stop, probe.observer());
    // Every outcome is filed at once; a segment record never waits in the pending slot.
    auto fileRecord = [&probe, &timing](int http, bool ok, int outChars, std::optional<QString> err) {
        NetRecord rec = probe.baseRecord(timing.networkKind());
        rec.preMs = -1;
        rec.insMs = -1;
        rec.http = http;
        rec.ok = ok;
        rec.outChars = outChars;
        rec.err = std::move(err);
        timing.fileRecord(rec);
    };

    // Built right after the send returns, so the logged time does not include parsing or filing.
    const QString head = QStringLiteral("雲端：POST /segment 請求#") + logId + QStringLiteral(" 第1次 耗時=") +
                         QString::number(elapsedMs(start)) + QStringLiteral("毫秒");
    if (!r.ok()) {
        const Error& e = r.error();
        MicLog::write(head + QStringLiteral(" 錯誤=") + e.domain + QLatin1Char(' ') + QString::number(e.code));
        // No reply arrived, so the status is filed as 0 and the character count as unknown.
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
        // The record keeps status 200 but is marked as failed, which tells an unreadable reply
        // from a refused request.
        fileRecord(200, false, -1, QStringLiteral("parse"));
        return CloudError::badReply();
    }
    MicLog::write(line);
    fileRecord(resp.status, false, -1, QStringLiteral("http") + QString::number(resp.status));
    // Checked after logging and filing, so a 404 leaves the same traces as any other status.
    if (resp.status == 404)
        return Error(segNotEnabled());
    return CloudError::http(resp.status);
}

void commit(CloudClient& client, const QString& receipt, std::stop_token stop)
{
    QJsonObject o;
    o.insert(QStringLiteral("spec"), receipt);
    const QByteArray body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // The request is rebuilt for each attempt, but the body stays the same, so both carry the same
    // receipt. 409 ends the loop just as 200 does; another status or a transport error leads to
    // the second attempt.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Http::Request req = client.makeRequest(QStringLiteral("/commit"), "POST", EndpointTimeout::commit);
        req.header("Content-Type", "application/json");
        req.body = body;
        const double start = Clock::now();
        const Result<Http::Response> r = client.generalSession().send(req, stop);
        if (r.ok()) {
            const int status = r.value().status;
            MicLog::write(QStringLiteral("雲端：POST /commit 請求#- 第") + QString::number(attempt) +
                          QStringLiteral("次 耗時=") + QString::number(elapsedMs(start)) + QStringLiteral("毫秒 狀態=") +
                          QString::number(status));
            if (status == 200 || status == 409)
                return;
        }
        // Blocks the calling thread between the attempts; after the second one the function
        // returns at once.
        if (attempt == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a cancelled wait still retries
    }
}

SegmentUploader::Transport segmentTransport(CloudClient& client, const QString& script)
{
    // The client is captured by reference and must outlive the transport; the script is copied.
    return [&client, script](const QString& file, std::stop_token stop) {
        return uploadSegment(client, file, script, stop);
    };
}

}  // namespace Cloud
