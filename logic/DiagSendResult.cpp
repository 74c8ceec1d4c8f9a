/*
 * Turns the status, body and Retry-After value of an upload's reply into one DiagSendResult.
 * parseResponse reads the body once as a JSON object, then tests the status branch by branch and
 * builds the result with the struct's factories; retrySeconds is asked only for status 429. No
 * state is kept, and a reply that no branch accepts ends as DiagFail::other.
 */
#include "logic/DiagSendResult.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

std::optional<qint64> DiagSendResult::retrySeconds(const std::optional<QByteArray>& value) {
    if (!value)
        return std::nullopt;
    QByteArray v = *value;
    // White space only, not line breaks.
    auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!v.isEmpty() && isSpace(v.front()))
        v.remove(0, 1);
    while (!v.isEmpty() && isSpace(v.back()))
        v.chop(1);
    if (v.isEmpty())
        return std::nullopt;
    qsizetype i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
    if (i == v.size())
        return std::nullopt;
    // Digits are tested first, so a date gives none and the conversion below can fail only on
    // range.
    for (qsizetype j = i; j < v.size(); ++j)
        if (v[j] < '0' || v[j] > '9')
            return std::nullopt;
    bool ok = false;
    // "-5" comes back as -5, so a caller can receive a negative count.
    const qint64 n = (v[0] == '+' ? v.mid(1) : v).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return n;
}

DiagSendResult DiagSendResult::parseResponse(int status, const std::optional<QByteArray>& body,
                                             const std::optional<QByteArray>& retryAfter) {
    QJsonObject object;
    bool haveObject = false;
    if (body) {
        const QJsonDocument doc = QJsonDocument::fromJson(*body);
        if (doc.isObject()) {
            object = doc.object();
            haveObject = true;
        }
    }
    if (status == 403) {
        if (haveObject && object.value(QLatin1String("error")) == QJsonValue(QStringLiteral("diag_off")))
            return diagOff();
        return failed(DiagFail::other);
    }
    if (status == 200) {
        static const QRegularExpression shape(QStringLiteral("^[A-Z0-9]{4}-[A-Z0-9]{4}$"));
        const QJsonValue code = object.value(QLatin1String("code"));
        // Matched in upper case: "ab12-cd34" is accepted and returned as "AB12-CD34". A 200
        // without such a code is a failure.
        if (haveObject && code.isString() && shape.match(code.toString().toUpper()).hasMatch()) {
            const QJsonValue dup = object.value(QLatin1String("dup"));
            return ok(code.toString().toUpper(), dup.isBool() && dup.toBool());
        }
        return failed(DiagFail::other);
    }
    if (status == 0)
        return failed(DiagFail::network);
    if (status == 429)
        return failed(DiagFail::tooMany, retrySeconds(retryAfter));
    return failed(DiagFail::other);
}
