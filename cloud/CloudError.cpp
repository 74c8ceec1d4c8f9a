/*
 * Turns failed service requests into user texts, short log words and retry decisions. A failure is
 * either one of the service's own kinds or a platform error, whose domain tells a URL error from a
 * cancellation. withRetry notes a failure with previousErrorText, asks isRetryable whether to go
 * on and passes the last error through finalError. That last step replaces URL errors with
 * user-facing ones, so the code must be examined before it.
 */
#include "cloud/CloudError.h"
#include "platform/foundation/Text.h"

#include "common/L10n.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace Cloud {

namespace {
// URL-loading numbers used by the tables below.
constexpr qint64 kTimedOut = Http::Code::timedOut;
constexpr qint64 kCannotFindHost = Http::Code::cannotFindHost;
constexpr qint64 kCannotConnect = Http::Code::cannotConnectToHost;
constexpr qint64 kConnectionLost = Http::Code::networkConnectionLost;
constexpr qint64 kDnsFailed = Http::Code::dnsLookupFailed;
constexpr qint64 kResourceUnavailable = Http::Code::resourceUnavailable;
constexpr qint64 kSecureFailed = Http::Code::secureConnectionFailed;
constexpr qint64 kCertUntrusted = Http::Code::serverCertificateUntrusted;
}  // namespace

QString CloudError::errorDescription() const {
    switch (kind_) {
    case Kind::http:
        // Status 503, for example, fills the placeholder with "503 雲端忙碌，稍後再試".
        return L10n::text(QStringLiteral("雲端暫時出錯（%@）"),
                          QString::number(status_) + QLatin1Char(' ') + statusText(status_));
    case Kind::net:
        return L10n::text(QStringLiteral("連不上雲端（%@）"), text_);
    case Kind::badReply:
        return L10n::text(QStringLiteral("雲端回應看不懂"));
    case Kind::offline:
        return L10n::text(QStringLiteral("沒有網路"));
    case Kind::segmentsRetry:
        return L10n::text(QStringLiteral("雲端暫時出錯（409）"));
    }
    return {};
}

bool ServiceError::isURLError() const {
    // Null when a CloudError is held, so the domain is read only after the test.
    const Error* e = platform();
    return e && e->domain == ErrorDomain::url;
}

bool ServiceError::isCancellation() const {
    const Error* e = platform();
    return e && e->domain == cancellationDomain;
}

QString ServiceError::description() const {
    if (const CloudError* c = cloud())
        return c->errorDescription();
    // The variant has just two alternatives, so platform() cannot be null once cloud() is.
    return platform()->describe();
}

bool ServiceError::operator==(const ServiceError& o) const {
    if (v_.index() != o.v_.index())
        return false;
    if (const CloudError* c = cloud())
        return *c == *o.cloud();
    // Message texts are left out: two platform errors with the same domain and code are equal
    // however they are described.
    return platform()->domain == o.platform()->domain && platform()->code == o.platform()->code;
}

QString statusText(int status) {
    switch (status) {
    case 0:
        return L10n::text(QStringLiteral("沒有回應"));
    case 400:
        return L10n::text(QStringLiteral("請求格式不對"));
    case 401:
    case 403:
        return L10n::text(QStringLiteral("沒有權限"));
    case 404:
        return L10n::text(QStringLiteral("找不到服務"));
    case 413:
        return L10n::text(QStringLiteral("錄音檔太大"));
    case 429:
        return L10n::text(QStringLiteral("太多人在用，稍後再試"));
    case 500:
        return L10n::text(QStringLiteral("雲端內部錯誤"));
    case 502:
    case 503:
        return L10n::text(QStringLiteral("雲端忙碌，稍後再試"));
    case 504:
        return L10n::text(QStringLiteral("雲端逾時"));
    default:
        // Unlisted codes split at 500: 418 reads as a refused request, 505 as a cloud error.
        return status < 500 ? L10n::text(QStringLiteral("請求被拒")) : L10n::text(QStringLiteral("雲端出錯"));
    }
}

QString netErrorText(const Error& e) {
    QString text;
    // Only the code is looked at, not the domain, so the caller must already know that this is a
    // URL error.
    switch (e.code) {
    case kTimedOut:
        text = L10n::text(QStringLiteral("逾時"));
        break;
    case kCannotConnect:
    case kCannotFindHost:
    case kDnsFailed:
        text = L10n::text(QStringLiteral("連不到主機"));
        break;
    case kConnectionLost:
        text = L10n::text(QStringLiteral("連線中斷"));
        break;
    case kSecureFailed:
    case kCertUntrusted:
        text = L10n::text(QStringLiteral("安全連線失敗"));
        break;
    default:
        text = L10n::text(QStringLiteral("網路錯誤"));
        break;
    }
    return text + QLatin1Char(' ') + QString::number(e.code);
}

std::optional<QString> errorCode(const QByteArray& body) {
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue v = doc.object().value(QStringLiteral("error"));
    if (!v.isString())
        return std::nullopt;
    // Cut by characters, never inside a surrogate pair.
    const QString s = v.toString();
    qsizetype units = 0;
    int chars = 0;
    while (units < s.size() && chars < 60) {
        // A surrogate pair advances two units but counts as one character, so 60 emoji outside the
        // basic plane keep 120 units. An unpaired surrogate counts as one, and the bounds test
        // keeps the look-ahead inside the string.
        units += (s.at(units).isHighSurrogate() && units + 1 < s.size() && s.at(units + 1).isLowSurrogate()) ? 2 : 1;
        ++chars;
    }
    return Text::replaceControlCharacters(s.left(units));
}

bool isRetryable(const ServiceError& e, const QList<qint64>& noRetry) {
    if (e.isURLError()) {
        const qint64 code = e.platform()->code;
        // The caller's list is asked first and overrules the table below.
        if (noRetry.contains(code))
            return false;
        // An untrusted certificate is not listed, so it ends the attempts at once, while a failed
        // secure connection is tried again.
        switch (code) {
        case kTimedOut:
        case kConnectionLost:
        case kCannotConnect:
        case kCannotFindHost:
        case kDnsFailed:
        case kSecureFailed:
        case kResourceUnavailable:
            return true;
        default:
            return false;
        }
    }
    // Of the service's own errors only HTTP 408 and 500 upwards are retried; 404, 429, an
    // unreadable reply and segmentsRetry are final here.
    if (const CloudError* c = e.cloud())
        return c->kind() == CloudError::Kind::http && (c->status() >= 500 || c->status() == 408);
    return false;
}

std::optional<QString> previousErrorText(const ServiceError& e, const std::optional<QString>& before) {
    if (e.isURLError())
        return QStringLiteral("URLError") + QString::number(e.platform()->code);
    if (const CloudError* c = e.cloud(); c && c->kind() == CloudError::Kind::http)
        return QStringLiteral("http") + QString::number(c->status());
    // An unreadable reply after a 503 therefore still hands "http503" to the next report.
    return before;
}

ServiceError finalError(const ServiceError& e, bool taskCancelled) {
    if (!e.isURLError())
        return e;
    // Must come before the code test: noRetryCodes contains the cancelled code, so a cancelled
    // task would otherwise be reported as offline.
    if (taskCancelled)
        return cancellationError();
    // A request cancelled without its task being stopped, as when its session is ended, also lands
    // here and reads as offline.
    if (noRetryCodes.contains(e.platform()->code))
        return CloudError::offline();
    return CloudError::net(netErrorText(*e.platform()));
}

}  // namespace Cloud
