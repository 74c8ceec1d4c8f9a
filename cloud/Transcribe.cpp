/*
 * Sends one audio file to the service over HTTP and turns the answer into text or an error.
 * transcribe() maps the request's fields to headers, sends it with a probe observing, then sorts
 * the outcome into transport error, 200, 409 or another status; each path writes one log line and
 * makes one network record. It does not retry: the caller passes the attempt number and the
 * previous error. transcribeSpeculative() reworks its own copy of a request, runs it through the
 * same function and gives nothing unless a receipt comes back.
 */
#include "cloud/Transcribe.h"
#include "platform/foundation/Text.h"

#include "common/MicLog.h"
#include "cloud/CloudClient.h"
#include "cloud/NetProbe.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "vocabulary/MyTerms.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

namespace Cloud {

namespace {

// Text from the service reaches mic.log with its control characters replaced, so that a reply
// cannot forge or split a log line.
QString logSafe(const QString& text) { return Text::replaceControlCharacters(text); }

// The first header present decides, in the order listed, even when its value is empty; the caller
// tests for that before logging it.
std::optional<QString> traceId(const Http::Headers& h)
{
    for (const char* name : {"x-request-id", "x-cloud-trace-context", "cf-ray"})
        if (std::optional<QByteArray> v = h.value(name))
            return QString::fromUtf8(*v);
    return std::nullopt;
}

}  // namespace

QString speculativeLabel(int n)
{
    QString label = QStringLiteral("/transcribe（先算）");
    if (n > 0)
        label += QStringLiteral("（尾巴＋") + QString::number(n) + QStringLiteral("段）");
    return label;
}

QString TranscribeRequest::currentStyle(const Defaults& settings) {
    return settings.getString(QStringLiteral("style")).value_or(QStringLiteral("normal"));
}

std::optional<QString> TranscribeRequest::currentTerms(const Defaults& settings, const QString& script) {
    return MyTerms::headerValue(settings, script);
}

Outcome<TranscribeResult> transcribe(CloudClient& client, const TranscribeRequest& q, std::stop_token stop)
{
    NetTiming& timing = client.timing();
    Http::Request req = client.makeRequest(QStringLiteral("/transcribe"), "POST", EndpointTimeout::transcribe);
    req.header("Content-Type", "audio/m4a");
    req.header("X-Multiline", q.multiline.toUtf8());
    req.header("X-Style", q.style.toUtf8());
    req.header("X-Script", q.script.toUtf8());
    if (q.outLang)
        req.header("X-Output-Lang", q.outLang->toUtf8());
    // Latin-1 cannot hold characters such as Chinese ones, so the terms must arrive already
    // encoded for a header, unlike style or script, which go out as UTF-8.
    if (q.terms)
        req.header("X-Terms", q.terms->toLatin1());
    req.header("X-Rec-Id", q.recId.toUtf8());
    if (q.segmented && q.segs) {
        req.header("X-Segs", SegResult::jsonData(*q.segs).toLatin1());
        req.header("X-Tail-Silent", q.tailSilent ? "1" : "0");
    }
    if (q.speculative)
        req.header("X-Spec", "1");
    if (q.local && !q.local->isEmpty())
        req.header("X-Local", q.local->toUtf8());
    req.header("X-Attempt", QByteArray::number(q.attempt));
    if (q.prevErr)
        req.header("X-Prev-Err", q.prevErr->toUtf8());
    req.bodyFile = q.file;

    const double start = Clock::now();
    // Only a first, fresh, ordinary attempt takes the snapshot. For a retry or a speculative
    // request the take is not even called, so neither can use up the one meant for the real
    // request.
    const std::optional<double> snap =
        (q.attempt == 1 && q.fresh && !q.speculative) ? timing.takeStopUptime() : std::nullopt;
    NetProbe probe(QStringLiteral("t"), q.recId, q.attempt, q.file, snap);
    timing.startPathMonitor();

    const Result<Http::Response> r = client.session().send(req, stop, probe.observer());
    const QString head = QStringLiteral("雲端：POST ") + q.label + QStringLiteral(" 請求#") + q.recId + QStringLiteral(" 第") +
                         QString::number(q.attempt) + QStringLiteral("次 耗時=") +
                         QString::number(Clock::millisSince(start)) + QStringLiteral("毫秒");

    // Shared by every outcome below. Failures pass -1 for outChars, which keeps them apart from a
    // success with an empty text, counted as 0; http is 0 when no response came.
    auto record = [&probe, &timing](int http, bool ok, int outChars, std::optional<QString> err) {
        NetRecord rec = probe.baseRecord(timing.networkKind());
        rec.insMs = -1;
        rec.http = http;
        rec.ok = ok;
        rec.outChars = outChars;
        rec.err = std::move(err);
        return rec;
    };

    if (!r.ok()) {
        const Error& e = r.error();
        MicLog::write(head + QStringLiteral(" 錯誤=") + e.domain + QLatin1Char(' ') + QString::number(e.code) +
                      QLatin1Char(' ') + logSafe(e.message));
        timing.fileRecord(record(0, false, -1, NetProbe::errorClass(ServiceError(e))));
        return e;
    }

    const Http::Response& resp = r.value();
    QString line = head + QStringLiteral(" 狀態=") + QString::number(resp.status) + QStringLiteral(" 回應=") +
                   QString::number(resp.body.size()) + QStringLiteral("位元組");
    if (const std::optional<QString> trace = traceId(resp.headers); trace && !trace->isEmpty())
        line += QStringLiteral(" 追蹤=") + logSafe(trace->left(48)).replace(QLatin1Char(' '), QLatin1Char('_'));  // one token
    auto withReason = [&line](const std::optional<QString>& reason) {
        return reason ? line + QStringLiteral(" 錯誤=") + logSafe(*reason) : line;
    };

    if (resp.status == 200) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &err);
        std::optional<Tr::Response> reply;
        if (err.error == QJsonParseError::NoError && doc.isObject())
            reply = Tr::Response::parse(doc.object());
        // Covers a body that is not JSON, is not an object, or has no string text: a 200 alone is
        // not a success.
        if (!reply) {
            MicLog::write(withReason(QStringLiteral("回應解析失敗")));
            timing.fileRecord(record(200, false, -1, QStringLiteral("parse")));
            return CloudError::badReply();
        }
        MicLog::write(line);
        // A success is left pending with the probe's start time, while the failure paths file
        // their record at once.
        timing.setPending(record(200, true, Text::characterCount(reply->text), std::nullopt), probe.t0);
        const QJsonValue receiptValue = doc.object().value(QLatin1String("spec"));
        std::optional<QString> receipt;
        if (receiptValue.isString())
            receipt = receiptValue.toString();
        std::optional<Tr::Response> kept;
        if (q.outLang && reply->hasTranslationFields)
            kept = reply;
        // kept may be none and is set all the same: that clears the reply of an earlier request,
        // so an old translation is not taken for this one. Failed and speculative requests leave
        // the holder as it was.
        if (!q.speculative && q.lastReply)
            q.lastReply->set(kept);
        return TranscribeResult{reply->text, receipt, kept};
    }

    const std::optional<QString> code = errorCode(resp.body);
    const std::optional<QString> reason = (code && !code->isEmpty()) ? code : std::nullopt;
    // The record gets only the status, so 503 gives "http503"; the code from the body goes to the
    // log line.
    const std::optional<QString> errText = QStringLiteral("http") + QString::number(resp.status);
    if (resp.status == 409) {
        MicLog::write(withReason(reason.value_or(QStringLiteral("segments_retry"))));
        timing.fileRecord(record(409, false, -1, errText));
        return CloudError::segmentsRetry();
    }
    MicLog::write(withReason(reason));
    timing.fileRecord(record(resp.status, false, -1, errText));
    return CloudError::http(resp.status);
}

std::optional<TranscribeResult> transcribeSpeculative(CloudClient& client, TranscribeRequest request, std::stop_token stop) {
    // A missing list and an empty one both give 0, which turns segmented off and drops the segment
    // headers.
    const int n = request.segs ? int(request.segs->size()) : 0;
    if (stop.stop_requested())
        return std::nullopt;
    request.attempt = 1;
    request.prevErr.reset();
    // 32 random bits as eight hex digits, padded with zeros: 255 becomes 000000ff.
    request.recId = QString::asprintf("%08x", QRandomGenerator::system()->generate());
    request.segmented = n > 0;
    // Besides adding X-Spec, this flag keeps transcribe() away from the stop snapshot and from
    // lastReply.
    request.speculative = true;
    request.fresh = false;
    request.label = speculativeLabel(n);
    Outcome<TranscribeResult> r = transcribe(client, request, stop);
    if (!r.ok() || !r.value().receipt || r.value().receipt->isEmpty())
        return std::nullopt;
    return std::move(r).value();
}

}  // namespace Cloud
