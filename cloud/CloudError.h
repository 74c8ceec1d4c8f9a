#pragma once
// Errors of service requests, their user texts and the one retry rule every sender follows.
//
// A request function makes exactly one attempt and returns its text or a ServiceError; a caller
// that tries again uses Cloud::withRetry, which owns the attempts, the waits and the final error.
#include "platform/foundation/Dispatch.h"
#include "platform/http/Http.h"
#include "platform/foundation/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace Cloud {

class CloudError {
public:
    enum class Kind { http, net, badReply, offline, segmentsRetry };

    static CloudError http(int status) { return CloudError(Kind::http, status, {}); }
    static CloudError net(QString text) { return CloudError(Kind::net, 0, std::move(text)); }
    static CloudError badReply() { return CloudError(Kind::badReply, 0, {}); }
    static CloudError offline() { return CloudError(Kind::offline, 0, {}); }
    static CloudError segmentsRetry() { return CloudError(Kind::segmentsRetry, 0, {}); }

    Kind kind() const { return kind_; }
    // The reply status of http(c); 0 for the other cases.
    int status() const { return status_; }
    // The short text of net(s); empty for the other cases.
    const QString& netText() const { return text_; }

    // The user text, in the current interface language.
    QString errorDescription() const;

    bool operator==(const CloudError& o) const {
        return kind_ == o.kind_ && status_ == o.status_ && text_ == o.text_;
    }

private:
    CloudError(Kind k, int s, QString t) : kind_(k), status_(s), text_(std::move(t)) {}
    Kind kind_;
    int status_;
    QString text_;
};

// Domain of the error a request reports when its task was cancelled (not a URL error).
inline const QString cancellationDomain = QStringLiteral("CancellationError");
inline Error cancellationError() { return Error(cancellationDomain, 0, QStringLiteral("cancelled")); }

// What a request reports on failure: one of our service errors or a platform error (a URL error,
// the task's cancellation, a file error, ...).
class ServiceError {
public:
    ServiceError(CloudError e) : v_(std::move(e)) {}
    ServiceError(Error e) : v_(std::move(e)) {}

    bool isCloud() const { return v_.index() == 0; }
    const CloudError* cloud() const { return std::get_if<CloudError>(&v_); }
    const Error* platform() const { return std::get_if<Error>(&v_); }
    bool isURLError() const;
    bool isCancellation() const;
    // For logs and notes: the CloudError text, or the platform error's description.
    QString description() const;

    bool operator==(const ServiceError& o) const;

private:
    std::variant<CloudError, Error> v_;
};

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Outcome(ServiceError e) : v_(std::in_place_index<1>, std::move(e)) {}
    Outcome(CloudError e) : v_(std::in_place_index<1>, ServiceError(std::move(e))) {}
    Outcome(Error e) : v_(std::in_place_index<1>, ServiceError(std::move(e))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const ServiceError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, ServiceError> v_;
};

// URL error codes that are never retried: not connected, data not allowed, cancelled.
inline const QList<qint64> noRetryCodes = {Http::Code::notConnectedToInternet, Http::Code::dataNotAllowed,
                                           Http::Code::cancelled};
// Waits after the first and the second attempt.
inline constexpr std::array<double, 2> retryDelays = {1.0, 2.0};
inline constexpr int maxAttempts = 3;

// Short text of a reply status.
QString statusText(int status);
// Short text of a URL error, a blank and its code ("逾時 -1001").
QString netErrorText(const Error& urlError);
// The "error" member of a JSON reply body, cut to 60 characters; none when absent or not a string.
// It only ever goes into log lines, so its control characters come back replaced (see Text::replaceControlCharacters).
std::optional<QString> errorCode(const QByteArray& body);
bool isRetryable(const ServiceError& e, const QList<qint64>& noRetry);

// The previous-error text after an attempt failed with e: "URLError-1001", "http503", or the
// earlier text unchanged for any other error.
std::optional<QString> previousErrorText(const ServiceError& e, const std::optional<QString>& before);
// The error the caller reports after giving up on e: a URL error becomes the cancellation when the
// task was cancelled, offline for the no-retry codes and net(text) otherwise; the rest unchanged.
ServiceError finalError(const ServiceError& e, bool taskCancelled);

// Waits between attempts; returns false when the stop token ended the wait early.
using RetrySleep = std::function<bool(std::stop_token, double seconds)>;

// The retry convention: up to 3 attempts, waits of 1.0 s and 2.0 s, only for retryable errors.
// request(attempt, previousErrorText) makes one attempt.
template <class T>
Outcome<T> withRetry(std::stop_token stop,
                     const std::function<Outcome<T>(int, const std::optional<QString>&)>& request,
                     const RetrySleep& sleep = &sleepFor) {
    std::optional<QString> prevErr;
    for (int attempt = 1;; ++attempt) {
        Outcome<T> r = request(attempt, prevErr);
        if (r.ok())
            return r;
        const ServiceError e = r.error();
        prevErr = previousErrorText(e, prevErr);
        if (e.isCancellation())
            return e;
        if (attempt < maxAttempts && isRetryable(e, noRetryCodes) && !stop.stop_requested()) {
            if (!sleep(stop, retryDelays[size_t(attempt - 1)]))
                return ServiceError(cancellationError());
            continue;
        }
        return finalError(e, stop.stop_requested());
    }
}

}  // namespace Cloud
