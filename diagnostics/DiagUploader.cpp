/*
 * Posts a report and keeps what the reply means in the settings store. service() ties a target to
 * a client, send() turns the reply into a result, remember() writes that result and last() reads
 * the accepted code back. As send() leaves the store alone, it can run on a worker while
 * remember() is called on the main thread.
 */
#include "diagnostics/DiagUploader.h"

#include "cloud/CloudClient.h"
#include "platform/foundation/Defaults.h"
#include "platform/http/Http.h"

namespace {
const QString kCode = QStringLiteral("diag.lastCode");
const QString kReportId = QStringLiteral("diag.lastReportId");
const QString kTime = QStringLiteral("diag.lastTime");
const QString kOpen = QStringLiteral("diag.open");
const QString kOpenAt = QStringLiteral("diag.openAt");
}  // namespace

DiagUploader::Target DiagUploader::service(CloudClient& client) {
    // The device id is asked for at each send, not fixed when the target is made.
    return Target{&client.session(), client.endpoint(QStringLiteral("/diag")), [&client] { return client.deviceId(); }};
}

DiagUploader::DiagUploader(Target target, Defaults& defaults) : target_(std::move(target)), defaults_(defaults) {}

DiagSendResult DiagUploader::send(const DiagReport& report, std::stop_token stop) const {
    Http::Request req;
    req.method = "POST";
    req.url = target_.url;
    req.timeout = 15;
    req.header("X-Device-Id", (target_.deviceId ? target_.deviceId() : QString()).toUtf8());
    req.header("X-Platform", "mac");
    req.header("Content-Type", "application/json");
    req.body = report.jsonData();
    // Without a session nothing is sent and the result reads as a network failure.
    if (!target_.session)
        return DiagSendResult::failed(DiagFail::network);
    const Result<Http::Response> r = target_.session->send(req, stop);
    if (!r.ok())
        return DiagSendResult::failed(DiagFail::network);
    const Http::Response& resp = r.value();
    return DiagSendResult::parseResponse(resp.status, resp.body, resp.headers.value("Retry-After"));
}

void DiagUploader::remember(const DiagSendResult& result, const QString& reportId, double now) const {
    switch (result.kind) {
    case DiagSendResult::Kind::ok:
        // The same result with the same time is not written twice. A missing value equals nothing,
        // so a first code is always stored.
        if (defaults_.getString(kCode) == result.code && defaults_.getString(kReportId) == reportId &&
            defaults_.getDouble(kTime) == now)
            return;
        defaults_.set(kCode, result.code);
        defaults_.set(kReportId, reportId);
        defaults_.set(kTime, now);
        return;
    case DiagSendResult::Kind::diagOff:
        // Only the open flag and its time change; the last accepted code stays stored.
        defaults_.set(kOpen, false);
        defaults_.set(kOpenAt, now);
        return;
    // A failure leaves the earlier code and the open flag as they were.
    case DiagSendResult::Kind::failed:
        return;
    }
}

std::optional<DiagLast> DiagUploader::last() const {
    const std::optional<QString> code = defaults_.getString(kCode);
    const std::optional<double> time = defaults_.getDouble(kTime);
    // A code without its time is no use, as its age could not be judged; a missing report id
    // merely becomes empty.
    if (!code || !time)
        return std::nullopt;
    return DiagLast{*code, defaults_.getString(kReportId).value_or(QString()), *time};
}
