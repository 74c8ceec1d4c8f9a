#pragma once
// The outcome of one diagnostic report upload, and how a reply is classified.
#include <QByteArray>
#include <QString>

#include <optional>

enum class DiagFail { tooMany, network, other };

struct DiagSendResult {
    enum class Kind { ok, failed, diagOff };
    Kind kind = Kind::failed;
    QString code;                        // ok: upper case "XXXX-XXXX"
    bool dup = false;                    // ok: the reply's "dup"
    DiagFail fail = DiagFail::other;     // failed
    std::optional<qint64> retryAfter;    // failed with tooMany and a numeric Retry-After

    static DiagSendResult ok(QString code, bool dup) { return {Kind::ok, std::move(code), dup, DiagFail::other, {}}; }
    static DiagSendResult failed(DiagFail why, std::optional<qint64> retry = std::nullopt) {
        return {Kind::failed, QString(), false, why, retry};
    }
    static DiagSendResult diagOff() { return {Kind::diagOff, QString(), false, DiagFail::other, {}}; }
    bool operator==(const DiagSendResult&) const = default;

    // status 0 means no HTTP reply; body and the Retry-After value only when present.
    static DiagSendResult parseResponse(int status, const std::optional<QByteArray>& body,
                                        const std::optional<QByteArray>& retryAfter);
    // A Retry-After value as whole seconds: spaces and tabs trimmed, an optional sign, decimal digits
    // in the 64-bit range; anything else (an HTTP date) gives none.
    static std::optional<qint64> retrySeconds(const std::optional<QByteArray>& value);
};
