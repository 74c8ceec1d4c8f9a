/*
 * Builds the addresses and JSON bodies of the account requests and interprets what comes back,
 * keeping no state between calls. startAddress() carries the nonce, challenge and state out;
 * callback() compares the returned state with the expected one and yields a ticket, which
 * redeemBody() packs with the nonce and verifier. redeemed() then reads the reply, using the same
 * replyCode() and failure() rules for every status but 200. Reply codes meant for the log go
 * through loggableReason().
 */
#include "logic/AuthRequests.h"

#include "platform/foundation/Text.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>

namespace AuthRequests {

namespace {

// No body, broken JSON and a top-level array all come out as an empty object, so callers can look
// up keys without checking first.
QJsonObject objectOf(const std::optional<QByteArray>& body) {
    if (!body)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// The string under "error", else the string under "code", else nothing.
std::optional<QString> replyCode(const QJsonObject& o) {
    const QJsonValue e = o.value(QStringLiteral("error"));
    if (e.isString())
        return e.toString();
    const QJsonValue c = o.value(QStringLiteral("code"));
    if (c.isString())
        return c.toString();
    return std::nullopt;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters a URL may hold as they are (RFC 3986 unreserved, reserved and "%").
bool isUrlChar(QChar ch) {
    const char16_t c = ch.unicode();
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    // The lookup sees only the low byte: U+0126 would be cut to 0x26 and pass as "&". The c < 0x80
    // test rejects it.
    return QByteArrayView("-._~:/?#[]@!$&'()*+,;=%").contains(char(c)) && c < 0x80;
}

// Percent-decodes one query component; nothing when an escape is broken or the bytes are not UTF-8.
std::optional<QString> decodeComponent(QStringView raw) {
    // callback() has already limited the address to ASCII, so nothing is lost in this conversion.
    const QByteArray bytes = raw.toLatin1();
    // fromPercentEncoding() does not report broken escapes, so they are looked for first. In "a%4"
    // the "%" is at 1 and the size is 3, so 1 + 2 >= 3 refuses it. A "+" stays a plus and does not
    // become a space.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '%' && (i + 2 >= bytes.size() || !isHex(bytes[i + 1]) || !isHex(bytes[i + 2])))
            return std::nullopt;
    // Stateless makes a sequence cut off at the end an error, so "%C3" alone is refused. The
    // decoding happens on conversion to QString, which is why hasError() is asked only afterwards.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8.decode(QByteArray::fromPercentEncoding(bytes));
    if (utf8.hasError())
        return std::nullopt;
    return s;
}

struct QueryItem {
    QString name;
    std::optional<QString> value;  // none: the item had no "="
};

}  // namespace

// The codes that may appear in the log as they are. A new code reads "other" there until it is
// added to this set.
const QSet<QString>& knownCodes() {
    static const QSet<QString> codes{
        // replies of the service's account requests
        QStringLiteral("device_not_linked"), QStringLiteral("too_many_logins"), QStringLiteral("device_cooling"),
        QStringLiteral("login_unavailable"), QStringLiteral("account_not_configured"), QStringLiteral("rate_limited"),
        QStringLiteral("not_linked"),
        // reasons that come with "bad_credential"
        QStringLiteral("bad_ticket"), QStringLiteral("bad_verifier"), QStringLiteral("bad_nonce"),
        QStringLiteral("wrong_purpose"), QStringLiteral("replayed"), QStringLiteral("bad_audience"),
        QStringLiteral("bad_issuer"), QStringLiteral("expired"), QStringLiteral("bad_time"),
        QStringLiteral("unknown_key"), QStringLiteral("bad_token"), QStringLiteral("bad_signature"),
        // the sign-in callback's codes
        QStringLiteral("cancelled"), QStringLiteral("bad_state"), QStringLiteral("apple_error"),
        QStringLiteral("bad_credential"), QStringLiteral("unavailable"),
        QStringLiteral("other")};
    return codes;
}

QString loggableReason(const QString& reason) {
    return knownCodes().contains(reason) ? reason : QStringLiteral("other");
}

QString hexString(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

// Hashes the UTF-8 bytes of the text and gives 64 lowercase hex digits.
QString sha256Hex(const QString& text) {
    return hexString(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
}

// Each value is percent-encoded by itself, so a separator inside it cannot start another
// parameter: "a&b" goes out as "a%26b". An empty QUrl means that apiBase did not lead to a valid
// absolute address with a host.
QUrl startAddress(const QString& apiBase, const QString& nonce, const QString& challenge, const QString& state,
                  const std::optional<QString>& purpose) {
    QString s = apiBase + QStringLiteral("/auth/apple/start?nonce=") + QString::fromLatin1(QUrl::toPercentEncoding(nonce)) +
                QStringLiteral("&challenge=") + QString::fromLatin1(QUrl::toPercentEncoding(challenge)) +
                QStringLiteral("&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
    if (purpose)
        s += QStringLiteral("&purpose=") + QString::fromLatin1(QUrl::toPercentEncoding(*purpose));
    const QUrl url(s, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QUrl();
    return url;
}

// Narrows the address step by step: length and characters, scheme, host, query, then the items in
// it. An error item is handled before the ticket is looked for, so an address holding both reports
// the error.
AuthCallback callback(const QString& address, const QString& expectedState) {
    if (address.size() > maxCallbackLength)
        return AuthCallback::malformed();
    for (QChar ch : address)
        if (!isUrlChar(ch))
            return AuthCallback::malformed();
    const QString prefix = QLatin1String(callbackScheme) + QStringLiteral("://");
    if (!address.startsWith(prefix))
        return AuthCallback::malformed();
    const QStringView rest = QStringView(address).mid(prefix.size());
    qsizetype authorityEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i)
        if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
            authorityEnd = i;
            break;
        }
    // The whole authority is compared, so the right host followed by a port, or preceded by user
    // information, does not match.
    if (rest.left(authorityEnd) != QLatin1String(callbackHost))
        return AuthCallback::malformed();

    const qsizetype q = address.indexOf(QLatin1Char('?'));
    if (q < 0)
        return AuthCallback::malformed();
    qsizetype queryEnd = address.indexOf(QLatin1Char('#'), q);
    if (queryEnd < 0)
        queryEnd = address.size();
    // Leaves out both the "?" and the fragment: in "?a=1#f", q is 0 and queryEnd is 4, so three
    // characters from index 1 give "a=1".
    const QStringView query = QStringView(address).mid(q + 1, queryEnd - q - 1);
    if (query.isEmpty())
        return AuthCallback::malformed();

    std::vector<QueryItem> items;
    // Every item is decoded, even one that is not used below, so a broken escape anywhere in the
    // query refuses the address.
    for (QStringView part : query.split(u'&')) {
        QueryItem item;
        // Only the first "=" separates name and value; "ticket=ab==" keeps "ab==" as its value.
        const qsizetype eq = part.indexOf(u'=');
        const auto name = decodeComponent(eq < 0 ? part : part.left(eq));
        if (!name)
            return AuthCallback::malformed();
        item.name = *name;
        if (eq >= 0) {
            item.value = decodeComponent(part.mid(eq + 1));
            if (!item.value)
                return AuthCallback::malformed();
        }
        items.push_back(std::move(item));
    }
    // With a repeated name the first item wins: "state=x&state=y" reads x. The pointer leads into
    // items, which must not change while it is in use.
    const auto first = [&items](const QString& name) -> const QueryItem* {
        for (const QueryItem& i : items)
            if (i.name == name)
                return &i;
        return nullptr;
    };
    const QueryItem* stateItem = first(QStringLiteral("state"));
    const QString state = stateItem && stateItem->value ? *stateItem->value : QString();
    const QueryItem* errorItem = first(QStringLiteral("error"));
    // An error may arrive without a state and is still reported, but a state that is present has
    // to match. An empty "error=" counts as no error.
    if (errorItem && errorItem->value && !errorItem->value->isEmpty()) {
        if (!state.isEmpty() && state != expectedState)
            return AuthCallback::stateMismatch();
        return AuthCallback::error(*errorItem->value);
    }
    // A ticket needs a matching state. The empty test also keeps a missing state from matching an
    // empty expectedState.
    if (state.isEmpty() || state != expectedState)
        return AuthCallback::stateMismatch();
    const QueryItem* ticketItem = first(QStringLiteral("ticket"));
    if (!ticketItem || !ticketItem->value || ticketItem->value->isEmpty())
        return AuthCallback::malformed();
    return AuthCallback::ticket(*ticketItem->value);
}

// Nothing is returned for "cancelled", which is no failure to report. The text "unavailable"
// becomes appleUnavailable here, not the kind called unavailable, which AuthFlow::apply() would
// turn into a plain signedOut.
std::optional<AuthFailureKind> webFailure(const QString& code) {
    if (code == QLatin1String("cancelled"))
        return std::nullopt;
    if (code == QLatin1String("bad_credential"))
        return AuthFailureKind::badCredential;
    if (code == QLatin1String("bad_state"))
        return AuthFailureKind::timedOut;
    if (code == QLatin1String("unavailable"))
        return AuthFailureKind::appleUnavailable;
    if (code == QLatin1String("apple_error"))
        return AuthFailureKind::appleError;
    return AuthFailureKind::other;
}

// The status decides first, and the code refines only 409 and 503. A 503 without a known code
// counts as network, the same as no reply at all.
AuthFailureKind failure(std::optional<int> status, const std::optional<QString>& code) {
    if (!status)
        return AuthFailureKind::network;
    const QString c = code.value_or(QString());
    switch (*status) {
    case 401: return AuthFailureKind::badCredential;
    case 404: return AuthFailureKind::unavailable;
    case 409:
        if (code && c == QLatin1String("device_not_linked"))
            return AuthFailureKind::deviceNotLinked;
        if (code && c == QLatin1String("device_cooling"))
            return AuthFailureKind::deviceCooling;
        return AuthFailureKind::other;
    case 429: return AuthFailureKind::rateLimited;
    case 503:
        if (code && c == QLatin1String("account_not_configured"))
            return AuthFailureKind::unavailable;
        if (code && c == QLatin1String("login_unavailable"))
            return AuthFailureKind::appleUnavailable;
        return AuthFailureKind::network;
    default: return AuthFailureKind::other;
    }
}

// Only 200 is a success; a 204 goes through failure() and becomes other. A 200 without a string
// "delete_ticket" still succeeds, with deleteTicket left as it was made.
Redeemed redeemed(std::optional<int> status, const std::optional<QByteArray>& body) {
    const QJsonObject o = objectOf(body);
    Redeemed r;
    if (status && *status == 200) {
        const QJsonValue t = o.value(QStringLiteral("delete_ticket"));
        if (t.isString())
            r.deleteTicket = t.toString();
        return r;
    }
    r.failure = failure(status, replyCode(o));
    return r;
}

bool releaseOK(std::optional<int> status, const std::optional<QByteArray>& body) {
    if (!status)
        return false;
    if (*status >= 200 && *status <= 299)
        return true;
    // A 409 saying "not_linked" counts as done, since there is no link left to release. Any other
    // 409 is a failure.
    if (*status != 409)
        return false;
    const auto code = replyCode(objectOf(body));
    return code && *code == QLatin1String("not_linked");
}

std::optional<QString> errorReason(const std::optional<QByteArray>& body) {
    if (!body)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*body);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const auto code = replyCode(o);
    if (!code)
        return std::nullopt;
    // The more exact reason replaces this general code: "bad_credential" with reason "expired"
    // gives "expired", and with an unknown reason "other". Without a string reason the general
    // code itself is returned.
    if (*code == QLatin1String("bad_credential")) {
        const QJsonValue reason = o.value(QStringLiteral("reason"));
        if (reason.isString())
            return loggableReason(reason.toString());
    }
    return loggableReason(*code);
}

// Put together as text, so the keys go out in this fixed order. The literal parts hold no quotes
// for the values, which are left to appendJsonString().
QByteArray redeemBody(const QString& nonce, const QString& ticket, const QString& verifier) {
    QString s = QStringLiteral("{\"kind\":\"mac\",\"nonce\":");
    Text::appendJsonString(s, nonce, true);
    s += QStringLiteral(",\"ticket\":");
    Text::appendJsonString(s, ticket, true);
    s += QStringLiteral(",\"verifier\":");
    Text::appendJsonString(s, verifier, true);
    s += QLatin1Char('}');
    return s.toUtf8();
}

QByteArray deleteBody(const QString& deleteTicket) {
    QString s = QStringLiteral("{\"delete_ticket\":");
    Text::appendJsonString(s, deleteTicket, true);
    s += QLatin1Char('}');
    return s.toUtf8();
}

// Only a real boolean true counts; a number 1 or the text "true" reads as false, and so does a
// missing key.
bool accountLogin(const QVariantMap& status) {
    const QVariant v = status.value(QStringLiteral("account_login"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// Looser than accountLogin(): a number equal to 1 also means linked. So 1 and 1.0 are true, while
// 2, the text "1" and a missing key are false.
bool account(const QVariantMap& status) {
    const QVariant v = status.value(QStringLiteral("account_linked"));
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return v.toDouble() == 1.0;
    default: return false;
    }
}

}  // namespace AuthRequests
