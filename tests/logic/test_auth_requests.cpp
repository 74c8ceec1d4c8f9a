// Reply rules of the account exchange: callback readings, redeem and sign-out replies, reasons,
// the service status readings and the two log lines.
#include "logic/AuthLog.h"
#include "logic/AuthRequests.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using OptInt = std::optional<int>;
using OptString = std::optional<QString>;
using OptBytes = std::optional<QByteArray>;
// QTest stores column values as QVariant, so these types need a metatype before addColumn() and
// QFETCH can use them.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptBytes)
Q_DECLARE_METATYPE(AuthCallback)
Q_DECLARE_METATYPE(AuthFailureKind)

namespace {
// Empty optionals with a fixed type. QTest wants each streamed value to have exactly its column's
// type, which a bare std::nullopt would not have.
const OptInt noStatus;
const OptString noText;
const OptBytes noBody;
// Wraps the literal, so that a row streams an OptString and not a const char pointer.
OptString s(const char* t) { return QString::fromUtf8(t); }
// b("") is a body that is present but empty, which is not the same input as noBody.
OptBytes b(const char* t) { return QByteArray(t); }
// The state that callback() passes as its own. It contains letters, so the row with the upper-case
// form really differs from it.
const QString kState = QStringLiteral("0123456789abcdef0123456789abcdef");
}  // namespace

// Most tests are a table of replies and a short body that calls one function of AuthRequests or
// AuthLog. The functions get all their input as arguments, so the rows don't depend on each other.
class TestAuthRequests : public QObject {
    Q_OBJECT

private slots:
    // The rows show the order of the checks. The form of the address comes first, then the state,
    // then a non-empty error, and the ticket last. An address that fails an earlier check is never
    // read for what comes later.
    void callback_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<AuthCallback>("expected");
        const QString st = QStringLiteral("state=") + kState;
        const auto url = [](const QString& rest) { return QStringLiteral("shuojian://auth?") + rest; };
        QTest::newRow("ticket") << url(st + "&ticket=T1") << AuthCallback::ticket("T1");
        // The first item of a name counts: T2 and the second, wrong state are ignored.
        QTest::newRow("ticket first, extra items") << url("ticket=T1&x=1&" + st + "&ticket=T2&state=zz")
                                                   << AuthCallback::ticket("T1");
        // Percent escapes are decoded, but "+" stays a plus and does not become a space as it
        // would in form data.
        QTest::newRow("ticket percent-decoded") << url(st + "&ticket=a%2Fb%20c+d") << AuthCallback::ticket("a/b c+d");
        // Only the host is fixed; a path between it and the query is accepted.
        QTest::newRow("ticket with a path") << QStringLiteral("shuojian://auth/cb?") + st + "&ticket=T"
                                            << AuthCallback::ticket("T");
        // The query ends at "#", so the ticket is T and the second one is never seen.
        QTest::newRow("fragment not in the query") << url(st + "&ticket=T#ticket=U") << AuthCallback::ticket("T");
        // The state is right in this row and the next two, so a ticket without a value is a
        // malformed address and not a mismatch.
        QTest::newRow("empty ticket") << url(st + "&ticket=") << AuthCallback::malformed();
        QTest::newRow("ticket without =") << url(st + "&ticket") << AuthCallback::malformed();
        QTest::newRow("no ticket") << url(st) << AuthCallback::malformed();
        // A wrong, missing or empty state is a mismatch even though a usable ticket is present.
        QTest::newRow("wrong state") << url("state=other&ticket=T") << AuthCallback::stateMismatch();
        QTest::newRow("missing state") << url("ticket=T") << AuthCallback::stateMismatch();
        QTest::newRow("empty state") << url("state=&ticket=T") << AuthCallback::stateMismatch();
        QTest::newRow("state in other case") << url("state=" + kState.toUpper() + "&ticket=T")
                                             << AuthCallback::stateMismatch();
        QTest::newRow("error with state") << url(st + "&error=bad_credential") << AuthCallback::error("bad_credential");
        // An error may come without a state or with an empty one, unlike a ticket. A state that is
        // present but wrong is still refused, as the row after next shows.
        QTest::newRow("error, no state") << url("error=apple_error") << AuthCallback::error("apple_error");
        QTest::newRow("error, empty state") << url("state=&error=cancelled") << AuthCallback::error("cancelled");
        QTest::newRow("error, wrong state") << url("state=zz&error=cancelled") << AuthCallback::stateMismatch();
        // A non-empty error wins over a ticket in the same address.
        QTest::newRow("ticket plus error") << url(st + "&ticket=T&error=apple_error") << AuthCallback::error("apple_error");
        QTest::newRow("empty error, ticket") << url(st + "&error=&ticket=T") << AuthCallback::ticket("T");
        // Only the first error item is read. It is empty, so it counts as no error, the later x is
        // ignored and the ticket is taken.
        QTest::newRow("first error counts") << url(st + "&error=&error=x&ticket=T") << AuthCallback::ticket("T");
        // The callback hands the decoded text on as it is, line break included. Keeping such text
        // out of the log is the job of loggableReason(), which turns unknown codes into "other".
        QTest::newRow("unknown error kept") << url(st + "&error=Weird%0Aline") << AuthCallback::error("Weird\nline");
        // The host must be exactly "auth": the rows from here on try another name, a suffix, a
        // user and a port.
        QTest::newRow("other host") << QStringLiteral("shuojian://evil?") + st + "&ticket=T" << AuthCallback::malformed();
        QTest::newRow("host with suffix") << QStringLiteral("shuojian://auth.evil?") + st + "&ticket=T"
                                          << AuthCallback::malformed();
        QTest::newRow("host with user") << QStringLiteral("shuojian://x@auth?") + st + "&ticket=T"
                                        << AuthCallback::malformed();
        QTest::newRow("host with port") << QStringLiteral("shuojian://auth:1?") + st + "&ticket=T"
                                        << AuthCallback::malformed();
        // URL rules treat scheme and host without regard to case, but here they must be written in
        // lower case.
        QTest::newRow("upper-case host") << QStringLiteral("shuojian://AUTH?") + st + "&ticket=T"
                                         << AuthCallback::malformed();
        QTest::newRow("upper-case scheme") << QStringLiteral("SHUOJIAN://auth?") + st + "&ticket=T"
                                           << AuthCallback::malformed();
        QTest::newRow("other scheme") << QStringLiteral("https://auth?") + st + "&ticket=T" << AuthCallback::malformed();
        QTest::newRow("no slashes") << QStringLiteral("shuojian:auth?") + st + "&ticket=T" << AuthCallback::malformed();
        // Without a query the address is malformed. With a query that merely lacks the state, as
        // in "missing state", it is a mismatch.
        QTest::newRow("no query") << QStringLiteral("shuojian://auth") << AuthCallback::malformed();
        QTest::newRow("empty query") << QStringLiteral("shuojian://auth?") << AuthCallback::malformed();
        // The "#" follows the "?" directly, so the state sits in the fragment and the query is
        // empty.
        QTest::newRow("empty query, fragment") << QStringLiteral("shuojian://auth?#") + st << AuthCallback::malformed();
        // A raw line break is refused, while the escaped %0A further up is accepted and decoded.
        QTest::newRow("control character") << url(st + "&ticket=T\n") << AuthCallback::malformed();
        QTest::newRow("space") << url(st + "&ticket=a b") << AuthCallback::malformed();
        QTest::newRow("non-ASCII") << url(st + "&ticket=票") << AuthCallback::malformed();
        QTest::newRow("broken escape") << url(st + "&ticket=%zz") << AuthCallback::malformed();
        // %ff is a well-formed escape, but the byte 0xff can't occur in UTF-8.
        QTest::newRow("escape not UTF-8") << url(st + "&ticket=%ff") << AuthCallback::malformed();
        QTest::newRow("100 KB") << url(st + "&ticket=" + QString(100 * 1024, QLatin1Char('a')))
                                << AuthCallback::malformed();
        QTest::newRow("just under the limit")
            << url(st + "&ticket=" + QString(AuthRequests::maxCallbackLength - 64, QLatin1Char('a')))
            << AuthCallback::ticket(QString(AuthRequests::maxCallbackLength - 64, QLatin1Char('a')));
    }
    void callback() {
        QFETCH(QString, address);
        QFETCH(AuthCallback, expected);
        const AuthCallback got = AuthRequests::callback(address, kState);
        // Kind and value are both compared, since the kind alone would not show a ticket that was
        // decoded wrongly.
        QCOMPARE(int(got.kind), int(expected.kind));
        QCOMPARE(got.value, expected.value);
    }

    void webFailure() {
        // A cancelled sign-in gives no failure at all, so a caller has to handle the empty result.
        QCOMPARE(AuthRequests::webFailure("cancelled"), std::nullopt);
        QCOMPARE(AuthRequests::webFailure("bad_credential"), AuthFailureKind::badCredential);
        QCOMPARE(AuthRequests::webFailure("bad_state"), AuthFailureKind::timedOut);
        // The same word means something else on the web page than in a reply: here it gives
        // appleUnavailable, while failure() gives unavailable for a 404.
        QCOMPARE(AuthRequests::webFailure("unavailable"), AuthFailureKind::appleUnavailable);
        QCOMPARE(AuthRequests::webFailure("apple_error"), AuthFailureKind::appleError);
        // Codes are compared with their case, so this one is unknown and becomes other.
        QCOMPARE(AuthRequests::webFailure("Cancelled"), AuthFailureKind::other);
        QCOMPARE(AuthRequests::webFailure(""), AuthFailureKind::other);
    }

    // The status decides first. The code matters only for 409 and 503, so the rows for other
    // statuses pass codes that must have no effect.
    void failure_data() {
        QTest::addColumn<OptInt>("status");
        QTest::addColumn<OptString>("code");
        QTest::addColumn<AuthFailureKind>("kind");
        using K = AuthFailureKind;
        // Without a status there was no reply, and the code is ignored.
        QTest::newRow("no reply") << noStatus << s("device_cooling") << K::network;
        QTest::newRow("401") << OptInt(401) << noText << K::badCredential;
        QTest::newRow("404") << OptInt(404) << s("device_cooling") << K::unavailable;
        QTest::newRow("409 not linked") << OptInt(409) << s("device_not_linked") << K::deviceNotLinked;
        QTest::newRow("409 cooling") << OptInt(409) << s("device_cooling") << K::deviceCooling;
        QTest::newRow("409 other") << OptInt(409) << s("Device_cooling") << K::other;
        QTest::newRow("409 none") << OptInt(409) << noText << K::other;
        QTest::newRow("429") << OptInt(429) << noText << K::rateLimited;
        QTest::newRow("503 not configured") << OptInt(503) << s("account_not_configured") << K::unavailable;
        QTest::newRow("503 login unavailable") << OptInt(503) << s("login_unavailable") << K::appleUnavailable;
        // rate_limited is a known code, but 503 looks only for its own two and treats the rest as
        // a network failure.
        QTest::newRow("503 other") << OptInt(503) << s("rate_limited") << K::network;
        QTest::newRow("503 none") << OptInt(503) << noText << K::network;
        // failure() has no success result: a 2xx status handed to it comes out as other.
        QTest::newRow("201") << OptInt(201) << noText << K::other;
        QTest::newRow("299") << OptInt(299) << noText << K::other;
        QTest::newRow("500") << OptInt(500) << s("device_cooling") << K::other;
        QTest::newRow("400") << OptInt(400) << noText << K::other;
    }
    void failure() {
        QFETCH(OptInt, status);
        QFETCH(OptString, code);
        QFETCH(AuthFailureKind, kind);
        QCOMPARE(AuthRequests::failure(status, code), kind);
    }

    // A result holds an optional failure and an optional delete ticket. R{} has neither, which
    // means the redeem succeeded without a delete ticket.
    void redeemed_data() {
        QTest::addColumn<OptInt>("status");
        QTest::addColumn<OptBytes>("body");
        QTest::addColumn<AuthRequests::Redeemed>("expected");
        using R = AuthRequests::Redeemed;
        using K = AuthFailureKind;
        QTest::newRow("200 empty object") << OptInt(200) << b("{}") << R{};
        // Status 200 is enough for success. A body that is missing, not JSON or not an object only
        // means that there is no delete ticket.
        QTest::newRow("200 no body") << OptInt(200) << noBody << R{};
        QTest::newRow("200 not JSON") << OptInt(200) << b("<html>") << R{};
        QTest::newRow("200 delete ticket") << OptInt(200) << b(R"({"delete_ticket":"D1"})") << R{{}, s("D1")};
        // A ticket that is not a text is dropped without turning the success into a failure.
        QTest::newRow("200 ticket a number") << OptInt(200) << b(R"({"delete_ticket":5})") << R{};
        QTest::newRow("200 array") << OptInt(200) << b(R"(["delete_ticket"])") << R{};
        // Here 201 is not a success, and the ticket in its body is not passed on.
        QTest::newRow("201") << OptInt(201) << b(R"({"delete_ticket":"D"})") << R{K::other, {}};
        QTest::newRow("401") << OptInt(401) << b(R"({"error":"bad_credential","reason":"expired"})")
                             << R{K::badCredential, {}};
        QTest::newRow("404") << OptInt(404) << b("nope") << R{K::unavailable, {}};
        QTest::newRow("409 error") << OptInt(409) << b(R"({"error":"device_cooling"})") << R{K::deviceCooling, {}};
        QTest::newRow("409 code") << OptInt(409) << b(R"({"code":"device_not_linked"})") << R{K::deviceNotLinked, {}};
        // An "error" that is not a text is skipped and "code" is read in its place.
        QTest::newRow("409 error number, code") << OptInt(409) << b(R"({"error":1,"code":"device_cooling"})")
                                                << R{K::deviceCooling, {}};
        // A text in "error" wins even when it is unknown, so the known value in "code" does not
        // count and the result is other.
        QTest::newRow("409 error wins") << OptInt(409) << b(R"({"error":"x","code":"device_cooling"})")
                                        << R{K::other, {}};
        QTest::newRow("429") << OptInt(429) << noBody << R{K::rateLimited, {}};
        QTest::newRow("503 not configured") << OptInt(503) << b(R"({"error":"account_not_configured"})")
                                            << R{K::unavailable, {}};
        QTest::newRow("503 login") << OptInt(503) << b(R"({"code":"login_unavailable"})") << R{K::appleUnavailable, {}};
        QTest::newRow("503 other") << OptInt(503) << b(R"({"error":"busy"})") << R{K::network, {}};
        QTest::newRow("no reply") << noStatus << noBody << R{K::network, {}};
    }
    void redeemed() {
        QFETCH(OptInt, status);
        QFETCH(OptBytes, body);
        QFETCH(AuthRequests::Redeemed, expected);
        QVERIFY(AuthRequests::redeemed(status, body) == expected);
    }

    // Release succeeds for 2xx, and also for a 409 whose code is not_linked. The code is found as
    // in redeemed(): "error" first, then "code" if "error" is not a text.
    void releaseOK_data() {
        QTest::addColumn<OptInt>("status");
        QTest::addColumn<OptBytes>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("204") << OptInt(204) << noBody << true;
        QTest::newRow("200 anything") << OptInt(200) << b("[1]") << true;
        QTest::newRow("299") << OptInt(299) << noBody << true;
        QTest::newRow("409 error not_linked") << OptInt(409) << b(R"({"error":"not_linked"})") << true;
        QTest::newRow("409 code not_linked") << OptInt(409) << b(R"({"code":"not_linked"})") << true;
        QTest::newRow("409 error number, code") << OptInt(409) << b(R"({"error":3,"code":"not_linked"})") << true;
        // The whole code is compared, so containing "not_linked" is not enough.
        QTest::newRow("409 device_not_linked") << OptInt(409) << b(R"({"error":"device_not_linked"})") << false;
        QTest::newRow("409 error wins") << OptInt(409) << b(R"({"error":"x","code":"not_linked"})") << false;
        QTest::newRow("409 no body") << OptInt(409) << noBody << false;
        // The code helps only together with 409; the same body under 404 stays a failure.
        QTest::newRow("404") << OptInt(404) << b(R"({"error":"not_linked"})") << false;
        QTest::newRow("500") << OptInt(500) << noBody << false;
        // 299 above is the last status that passes, 300 the first that doesn't.
        QTest::newRow("300") << OptInt(300) << noBody << false;
        QTest::newRow("no reply") << noStatus << noBody << false;
    }
    void releaseOK() {
        QFETCH(OptInt, status);
        QFETCH(OptBytes, body);
        QFETCH(bool, ok);
        QCOMPARE(AuthRequests::releaseOK(status, body), ok);
    }

    // Two results must be kept apart: no text when the body has no readable code, and "other" when
    // it has one that is not in knownCodes().
    void errorReason_data() {
        QTest::addColumn<OptBytes>("body");
        QTest::addColumn<OptString>("reason");
        // For bad_credential the more exact "reason" replaces the code.
        QTest::newRow("bad_credential expired") << b(R"({"error":"bad_credential","reason":"expired"})") << s("expired");
        QTest::newRow("bad_credential unknown reason") << b(R"({"error":"bad_credential","reason":"odd"})") << s("other");
        // A reason that is not a text is ignored, and the code itself remains.
        QTest::newRow("bad_credential reason number") << b(R"({"error":"bad_credential","reason":7})")
                                                      << s("bad_credential");
        QTest::newRow("code only") << b(R"({"code":"rate_limited"})") << s("rate_limited");
        QTest::newRow("error number, code") << b(R"({"error":1,"code":"not_linked"})") << s("not_linked");
        QTest::newRow("both numbers") << b(R"({"error":1,"code":2})") << noText;
        QTest::newRow("neither key") << b(R"({"message":"x"})") << noText;
        QTest::newRow("array") << b(R"(["rate_limited"])") << noText;
        QTest::newRow("empty body") << b("") << noText;
        QTest::newRow("no body") << noBody << noText;
        QTest::newRow("not JSON") << b("rate_limited") << noText;
        QTest::newRow("unknown code") << b(R"({"error":"teapot"})") << s("other");
        // In the raw literal \n is a JSON escape, so the code does contain a line break once it is
        // parsed.
        QTest::newRow("control characters") << b(R"({"error":"a\nb"})") << s("other");
        QTest::newRow("known code") << b(R"({"error":"too_many_logins"})") << s("too_many_logins");
    }
    void errorReason() {
        QFETCH(OptBytes, body);
        QFETCH(OptString, reason);
        QCOMPARE(AuthRequests::errorReason(body), reason);
    }

    void knownCodes() {
        const QStringList all{"device_not_linked", "too_many_logins", "device_cooling", "login_unavailable",
                              "account_not_configured", "rate_limited", "not_linked", "bad_ticket", "bad_verifier",
                              "bad_nonce", "wrong_purpose", "replayed", "bad_audience", "bad_issuer", "expired",
                              "bad_time", "unknown_key", "bad_token", "bad_signature", "cancelled", "bad_state",
                              "apple_error", "bad_credential", "unavailable", "other"};
        // The list above has 25 different codes. With the size equal and each of them contained,
        // the set holds exactly these.
        QCOMPARE(AuthRequests::knownCodes().size(), 25);
        for (const QString& c : all) {
            QVERIFY2(AuthRequests::knownCodes().contains(c), qPrintable(c));
            QCOMPARE(AuthRequests::loggableReason(c), c);
        }
        // "network" is a failure kind but not a code for the log, so it is written as "other".
        QCOMPARE(AuthRequests::loggableReason("network"), QStringLiteral("other"));
        QCOMPARE(AuthRequests::loggableReason("Expired"), QStringLiteral("other"));
    }

    // The two readings differ in strictness. Login needs a JSON true, while linked also takes the
    // number 1, so a 1 in both fields gives false and true.
    void statusReadings_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("linked");
        QTest::newRow("both true") << QByteArray(R"({"account_login":true,"account_linked":true})") << true << true;
        QTest::newRow("numbers 1") << QByteArray(R"({"account_login":1,"account_linked":1})") << false << true;
        // JSON has a single number type, so 1.0 reads the same as 1.
        QTest::newRow("linked 1.0") << QByteArray(R"({"account_linked":1.0})") << false << true;
        QTest::newRow("linked 2") << QByteArray(R"({"account_linked":2})") << false << false;
        QTest::newRow("linked 0") << QByteArray(R"({"account_linked":0})") << false << false;
        QTest::newRow("texts") << QByteArray(R"({"account_login":"true","account_linked":"1"})") << false << false;
        QTest::newRow("false") << QByteArray(R"({"account_login":false,"account_linked":false})") << false << false;
        QTest::newRow("null") << QByteArray(R"({"account_login":null,"account_linked":null})") << false << false;
        QTest::newRow("missing") << QByteArray("{}") << false << false;
    }
    void statusReadings() {
        QFETCH(QByteArray, json);
        QFETCH(bool, login);
        QFETCH(bool, linked);
        // The conversion keeps booleans and numbers as different variant types, which is what lets
        // accountLogin() tell true from 1.
        const QVariantMap status = QJsonDocument::fromJson(json).object().toVariantMap();
        QCOMPARE(AuthRequests::accountLogin(status), login);
        QCOMPARE(AuthRequests::account(status), linked);
    }

    void digestsAndBodies() {
        QCOMPARE(AuthRequests::sha256Hex(""),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(AuthRequests::sha256Hex("abc"),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // The length is given because the first byte is zero and a plain C string would end there.
        // Each byte becomes two lower-case digits with leading zeros kept, so 0x0f gives "0f".
        QCOMPARE(AuthRequests::hexString(QByteArray("\x00\x0f\xa0\xff", 4)), QStringLiteral("000fa0ff"));
        // Compared byte for byte: keys in alphabetical order, no spaces, and the slash escaped as
        // well. The ticket t/"1 plus a line break becomes t\/\"1\n, so another JSON writer could
        // give equal data and still fail here.
        QCOMPARE(AuthRequests::redeemBody("n1", "t/\"1\n", "v1"),
                 QByteArray("{\"kind\":\"mac\",\"nonce\":\"n1\",\"ticket\":\"t\\/\\\"1\\n\",\"verifier\":\"v1\"}"));
        QCOMPARE(AuthRequests::deleteBody("D1"), QByteArray(R"({"delete_ticket":"D1"})"));
        // Without a purpose the item is left out; with one it is added at the end, as the next
        // check shows.
        QCOMPARE(AuthRequests::startAddress("https://x.test", "n", "c", "s", std::nullopt).toString(QUrl::FullyEncoded),
                 QStringLiteral("https://x.test/auth/apple/start?nonce=n&challenge=c&state=s"));
        QCOMPARE(AuthRequests::startAddress("http://127.0.0.1:5", "n", "c", "s", QStringLiteral("delete"))
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:5/auth/apple/start?nonce=n&challenge=c&state=s&purpose=delete"));
        // An unusable base gives an invalid QUrl, so callers can test isValid() before opening it.
        QVERIFY(!AuthRequests::startAddress("", "n", "c", "s", std::nullopt).isValid());
        QVERIFY(!AuthRequests::startAddress("not a url", "n", "c", "s", std::nullopt).isValid());
    }

    void stepLine_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<OptInt>("status");
        QTest::addColumn<OptString>("reason");
        QTest::addColumn<QString>("line");
        // Milliseconds are cut off, not rounded: 1.2345 s is 1234.5 ms and prints as 1234. The
        // HTTP and reason parts are absent because neither was given.
        QTest::newRow("ticket") << "start" << true << 1.2345 << noStatus << noText << "登入步驟：start 成功=1 耗時=1234毫秒";
        QTest::newRow("cancelled") << "start" << false << 0.0 << noStatus << s("cancelled")
                                   << "登入步驟：start 成功=0 耗時=0毫秒 原因=cancelled";
        QTest::newRow("redeem 200") << "redeem" << true << 0.05 << OptInt(200) << noText
                                    << "登入步驟：redeem 成功=1 耗時=50毫秒 HTTP=200";
        // 1.9 ms prints as 1, and a reason outside the known codes is written as "other".
        QTest::newRow("refused, unknown reason") << "release" << false << 0.0019 << OptInt(409) << s("teapot")
                                                 << "登入步驟：release 成功=0 耗時=1毫秒 HTTP=409 原因=other";
        // A status of 600 is left out of the line; 599 in the next row is still printed.
        QTest::newRow("status 600 not shown") << "delete" << false << 0.0 << OptInt(600) << s("rate_limited")
                                              << "登入步驟：delete 成功=0 耗時=0毫秒 原因=rate_limited";
        QTest::newRow("status 599") << "delete" << false << 0.0 << OptInt(599) << noText
                                    << "登入步驟：delete 成功=0 耗時=0毫秒 HTTP=599";
        // 1500 s would be 1500000 ms; the printed time stops at 999999.
        QTest::newRow("1500 s") << "redeem" << false << 1500.0 << noStatus << noText
                                << "登入步驟：redeem 成功=0 耗時=999999毫秒";
        // If the clock was set back the difference is negative, and the line shows 0.
        QTest::newRow("clock backwards") << "redeem" << false << -3.0 << noStatus << noText
                                         << "登入步驟：redeem 成功=0 耗時=0毫秒";
        QTest::newRow("unknown step") << "Start" << true << 0.0 << noStatus << noText
                                      << "登入步驟：other 成功=1 耗時=0毫秒";
        // A line break in the reason could start a second line that looks like a log entry. The
        // text is no known code, so "other" is written and the entry stays on one line.
        QTest::newRow("forged reason") << "start" << false << 0.0 << noStatus << s("x\n01-01 00:00:00.000 forged")
                                       << "登入步驟：start 成功=0 耗時=0毫秒 原因=other";
    }
    void stepLine() {
        QFETCH(QString, step);
        QFETCH(bool, ok);
        QFETCH(double, seconds);
        QFETCH(OptInt, status);
        QFETCH(OptString, reason);
        QFETCH(QString, line);
        QCOMPARE(AuthLog::stepLine(step, ok, seconds, status, reason), line);
    }

    void stateLine() {
        AuthFlow f;
        QCOMPARE(AuthLog::stateKey(f), QStringLiteral("signed_out|"));
        // Reason and status are passed in but don't appear, because the state is not failed.
        QCOMPARE(AuthLog::stateLine(f, false, s("rate_limited"), 429), QStringLiteral("登入：狀態=signed_out 已連結=0"));
        f.state = AuthState::failed;
        f.failure = AuthFailureKind::rateLimited;
        // The key is the state and the failure kind with a bar between them. Reason, status and
        // the linked flag are not part of it, so they can change while the key stays the same.
        QCOMPARE(AuthLog::stateKey(f), QStringLiteral("failed|rate_limited"));
        QCOMPARE(AuthLog::stateLine(f, false, s("rate_limited"), 429),
                 QStringLiteral("登入：狀態=failed 種類=rate_limited 原因=rate_limited HTTP=429 已連結=0"));
        QCOMPARE(AuthLog::stateLine(f, true, s("teapot"), std::nullopt),
                 QStringLiteral("登入：狀態=failed 種類=rate_limited 原因=other 已連結=1"));
        // 600 here and -1 below are no usable statuses, so the HTTP part is missing just as with
        // none.
        QCOMPARE(AuthLog::stateLine(f, false, std::nullopt, 600),
                 QStringLiteral("登入：狀態=failed 種類=rate_limited 已連結=0"));
        QCOMPARE(AuthLog::stateLine(f, false, std::nullopt, -1),
                 QStringLiteral("登入：狀態=failed 種類=rate_limited 已連結=0"));
        f.failure.reset();
        // A failed state without a kind still gets a complete key, with "other" filled in.
        QCOMPARE(AuthLog::stateKey(f), QStringLiteral("failed|other"));
        // The two dialogs and the deletion have the same key as signedIn, so moving between these
        // states doesn't change it.
        const std::vector<std::pair<AuthState, const char*>> names{
            {AuthState::signingIn, "signing_in|"}, {AuthState::signedIn, "signed_in|"},
            {AuthState::confirmSignOut, "signed_in|"}, {AuthState::confirmDelete, "signed_in|"},
            {AuthState::deleting, "signed_in|"}};
        for (const auto& [state, key] : names) {
            f.state = state;
            QCOMPARE(AuthLog::stateKey(f), QString::fromUtf8(key));
        }
    }
};

SHUOJIAN_TEST_MAIN(TestAuthRequests)
#include "test_auth_requests.moc"
