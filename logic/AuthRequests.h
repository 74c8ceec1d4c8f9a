#pragma once
// The request and reply rules of the account exchange with the service: reading the sign-in
// callback, the redeem, sign-out and error replies, the service status, and the reason codes that
// may reach the log unchanged. Pure functions; the exchange itself lives in account/.
#include "logic/AuthFlow.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// The reading of a callback address.
struct AuthCallback {
    enum class Kind { ticket, error, stateMismatch, malformed };
    Kind kind = Kind::malformed;
    QString value;  // the ticket or the error code, exactly as received (percent-decoded)

    static AuthCallback ticket(QString t) { return {Kind::ticket, std::move(t)}; }
    static AuthCallback error(QString c) { return {Kind::error, std::move(c)}; }
    static AuthCallback stateMismatch() { return {Kind::stateMismatch, {}}; }
    static AuthCallback malformed() { return {Kind::malformed, {}}; }
    bool operator==(const AuthCallback&) const = default;
};

namespace AuthRequests {

inline constexpr char callbackScheme[] = "shuojian";
inline constexpr char callbackHost[] = "auth";
// A callback longer than this is not one the service makes; it is read as malformed.
inline constexpr qsizetype maxCallbackLength = 8192;

// The 25 reason codes that log lines may show as they are; any other reason is written "other".
const QSet<QString>& knownCodes();
// The code when it is known, else "other".
QString loggableReason(const QString& reason);

// SHA-256 of the UTF-8 bytes of the text, as 64 lower-case hex digits.
QString sha256Hex(const QString& text);
// Each byte as two lower-case hex digits, no separator.
QString hexString(const QByteArray& digest);

// base + "/auth/apple/start?nonce=..&challenge=..&state=..[&purpose=..]"; an invalid URL when the
// base does not form an absolute one.
QUrl startAddress(const QString& apiBase, const QString& nonce, const QString& challenge, const QString& state,
                  const std::optional<QString>& purpose);

// Reads a callback address against the state this attempt sent. Scheme and host are compared on
// the raw text.
AuthCallback callback(const QString& address, const QString& expectedState);

// The kind of a callback error code; nothing when the code means the user cancelled.
std::optional<AuthFailureKind> webFailure(const QString& code);

// The kind of a refused redeem (no status = no reply).
AuthFailureKind failure(std::optional<int> status, const std::optional<QString>& code);

struct Redeemed {
    std::optional<AuthFailureKind> failure;  // none: the service accepted the ticket
    std::optional<QString> deleteTicket;
    bool operator==(const Redeemed&) const = default;
};
Redeemed redeemed(std::optional<int> status, const std::optional<QByteArray>& body);

// Whether a sign-out reply counts as released.
bool releaseOK(std::optional<int> status, const std::optional<QByteArray>& body);

// The reason code of an error reply: a known code or "other", or nothing.
std::optional<QString> errorReason(const std::optional<QByteArray>& body);

// The redeem body: {"kind":"mac","nonce":..,"ticket":..,"verifier":..}, compact, keys sorted.
QByteArray redeemBody(const QString& nonce, const QString& ticket, const QString& verifier);
// The delete body: {"delete_ticket":..}, compact.
QByteArray deleteBody(const QString& deleteTicket);

// The service offers account login: "account_login" is a JSON true (numbers and texts are not).
bool accountLogin(const QVariantMap& status);
// The status reports this computer as linked: "account_linked" is true or a number equal to 1.
bool account(const QVariantMap& status);

}  // namespace AuthRequests
