// The sign-in exchange, sign-out and deletion against the stand-in service with a fake browser.
#include "AuthTestRig.h"
#include "account/AuthModel.h"
#include "account/AuthRandom.h"
#include "account/UnconnectedAuthBackend.h"
#include "logic/AuthRequests.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

using StandIn::Reply;
using OptInt = std::optional<int>;
using OptString = std::optional<QString>;
// Registered with Qt's meta-type system because QTest::addColumn and QFETCH pass the values of
// data rows through it by type. The macro has to stand at global scope, so these lines stay
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(AuthResult)
Q_DECLARE_METATYPE(StandIn::Reply)

namespace {
// The complete shape a step line may have. It is anchored at both ends, and a reason may hold only
// lower-case letters and underscores, so free text from an address or a reply cannot pass.
// "登入步驟：redeem 成功=0 耗時=12毫秒 HTTP=401 原因=expired" matches; a reason with a space or a digit does
// not.
const QRegularExpression kStepLine(QStringLiteral(
    "^登入步驟：(start|redeem|release|delete|other) 成功=[01] 耗時=[0-9]{1,6}毫秒( HTTP=[0-9]{1,3})?( 原因=[a-z_]+)?$"));

// Returns the first line logged for the step, so a test that runs the same step twice has to clear
// rig.log.lines in between, as deletion() does, or it would read the older line.
QString stepOf(LogSink& log, const QString& step) {
    // The trailing space in the prefix makes the step name match whole, not as the start of a
    // longer one.
    for (const QString& l : log.all())
        if (l.startsWith(QStringLiteral("登入步驟：") + step + QLatin1Char(' ')))
            return l;
    // With no such line the empty string fails the caller's comparison, which then prints what was
    // expected.
    return {};
}
// The line without its duration, which varies.
QString shape(QString line) {
    // The leading space belongs to the match, so taking the duration out leaves single spaces:
    // "start 成功=0 耗時=35毫秒 原因=cancelled" becomes "start 成功=0 原因=cancelled". Only the by-value copy
    // of the line is changed.
    static const QRegularExpression ms(QStringLiteral(" 耗時=[0-9]+毫秒"));
    return line.replace(ms, QString());
}
}  // namespace

// Drives the sign-in back end through start page, browser callback and redeem request, and checks
// each end of that road four ways: the result handed back, the step line in the log, the
// last-error record and the requests the server saw. Each test, and each data row, builds its own
// AuthTestRig, so queued replies, log lines and the linked state do not carry over. Qt Test runs
// the private slots and feeds a slot the rows of the slot with the same name plus "_data".
class TestAuthExchange : public QObject {
    Q_OBJECT

private slots:
    // The whole road with nothing overridden. The values captured from the start address are
    // compared with those in the redeem body, which proves that both requests belong to one
    // exchange.
    void fullSignIn() {
        AuthTestRig rig;
        const auto [result, ticket] = rig.webSignIn();
        QCOMPARE(result, AuthResult::success());
        // The second half of the pair is an optional string, which a plain sign-in has to leave
        // empty.
        QVERIFY(!ticket);
        QVERIFY(rig.account.linked());
        // Exactly one each: the callback must not be taken twice, nor the status refreshed twice,
        // for one sign-in.
        QCOMPARE(rig.delivered.load(), 1);
        QCOMPARE(rig.refreshes.load(), 1);

        // Start address: nonce, challenge, state in that order; challenge = SHA-256 of the verifier text.
        const auto starts = rig.server.requests("/auth/apple/start");
        QCOMPARE(int(starts.size()), 1);
        // Lower-case hex of fixed length: 32 digits for 16 bytes, 64 digits for a SHA-256. The
        // order of the parentheses matters, since group 1 (nonce) and group 2 (challenge) are used
        // again for the redeem body.
        static const QRegularExpression startQuery(
            QStringLiteral("^nonce=([0-9a-f]{32})&challenge=([0-9a-f]{64})&state=([0-9a-f]{32})$"));
        // Matched on the raw query text. A lookup by item name would hide a changed order or an
        // extra item.
        const auto m = startQuery.match(QString::fromLatin1(starts[0].query));
        QVERIFY2(m.hasMatch(), starts[0].query.constData());

        const auto redeems = rig.server.requests("/auth/apple/redeem");
        QCOMPARE(int(redeems.size()), 1);
        const auto& rd = redeems[0];
        QCOMPARE(rd.method, QByteArray("POST"));
        // The body is compared as text, so the order of the keys, the missing spaces and the
        // absence of further keys count as much as the values do. "tk-1" is the ticket expected in
        // the first sign-in of a new rig.
        static const QRegularExpression body(QStringLiteral(
            "^\\{\"kind\":\"mac\",\"nonce\":\"([0-9a-f]{32})\",\"ticket\":\"tk-1\",\"verifier\":\"([0-9a-f]{64})\"\\}$"));
        const auto b = body.match(QString::fromUtf8(rd.body));
        QVERIFY2(b.hasMatch(), rd.body.constData());
        // The nonce must be the one the start address carried, while the verifier shows up here
        // for the first time: the address had only its hash. The hash is taken over the 64 hex
        // characters, not over the 32 bytes they spell, which would give another digest.
        QCOMPARE(b.captured(1), m.captured(1));
        QCOMPARE(AuthRequests::sha256Hex(b.captured(2)), m.captured(2));
        // Our two headers, in this order and this spelling.
        QStringList ours;
        // The search ignores case but keeps each name as it was sent. "X-Device-Id" would
        // therefore be collected and then fail the exact comparison, instead of merely seeming
        // absent. Headers added by the network layer are left out.
        for (const QByteArray& n : rd.headerNames())
            if (n.compare("x-device-id", Qt::CaseInsensitive) == 0 || n.compare("Content-Type", Qt::CaseInsensitive) == 0)
                ours << QString::fromLatin1(n);
        QCOMPARE(ours, QStringList({"x-device-id", "Content-Type"}));
        QCOMPARE(rd.header("x-device-id"), std::optional<QByteArray>("00112233aabbccdd"));
        QCOMPARE(rd.header("Content-Type"), std::optional<QByteArray>("application/json"));

        QCOMPARE(shape(stepOf(rig.log, "start")), QStringLiteral("登入步驟：start 成功=1"));
        QCOMPARE(shape(stepOf(rig.log, "redeem")), QStringLiteral("登入步驟：redeem 成功=1 HTTP=200"));
        // A default Value has neither reason nor status, which is what a successful exchange has
        // to leave behind.
        QCOMPARE(rig.lastError.read(), AuthLastError::Value{});

        // A second exchange uses fresh values.
        rig.webSignIn();
        // The recorded requests add up over the life of the rig, so index 0 is still the first
        // exchange and index 1 the second.
        const auto again = rig.server.requests("/auth/apple/start");
        QCOMPARE(int(again.size()), 2);
        const QUrlQuery q1(QString::fromLatin1(again[0].query)), q2(QString::fromLatin1(again[1].query));
        // Checked item by item, so a single reused value fails even when the other two are new.
        for (const char* item : {"nonce", "challenge", "state"})
            QVERIFY(q1.queryItemValue(item) != q2.queryItemValue(item));
    }

    // What the browser brings back decides the start step; nothing is redeemed unless it is a ticket.
    void callbackReadings_data() {
        QTest::addColumn<QString>("callback");  // "%S" stands for this attempt's state
        QTest::addColumn<AuthResult>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<OptString>("lastReason");
        using K = AuthFailureKind;
        // The ordinary way back without a ticket: the state matches, and the error name alone
        // turns the result into cancelled, not failed.
        QTest::newRow("cancelled") << "shuojian://auth?state=%S&error=cancelled" << AuthResult::cancelled()
                                   << "登入步驟：start 成功=0 原因=cancelled" << OptString("cancelled");
        // An error is read even when no state comes with it. The line has to say apple_error, not
        // bad_state, so the error is not masked by the missing state.
        QTest::newRow("apple_error, no state") << "shuojian://auth?error=apple_error" << AuthResult::failed(K::appleError)
                                               << "登入步驟：start 成功=0 原因=apple_error" << OptString("apple_error");
        // Here the service itself reports bad_state, which counts as timed out. The row "wrong
        // state" below gives the same reason in the log but a different result, badCredential,
        // because there the mismatch is found on this side.
        QTest::newRow("bad_state") << "shuojian://auth?state=%S&error=bad_state" << AuthResult::failed(K::timedOut)
                                   << "登入步驟：start 成功=0 原因=bad_state" << OptString("bad_state");
        // When both are present the error wins, and the ticket is not redeemed.
        QTest::newRow("ticket plus error") << "shuojian://auth?state=%S&ticket=tk&error=unavailable"
                                           << AuthResult::failed(K::appleUnavailable)
                                           << "登入步驟：start 成功=0 原因=unavailable" << OptString("unavailable");
        // Percent-decoding turns the error into text with a real line feed. The record keeps that
        // text as it is, while the log line gets only the word "other", so a reply cannot start a
        // log line of its own.
        QTest::newRow("unknown error with a line feed") << "shuojian://auth?state=%S&error=x%0A01-01%20forged"
                                                        << AuthResult::failed(K::other)
                                                        << "登入步驟：start 成功=0 原因=other"
                                                        << OptString("x\n01-01 forged");
        QTest::newRow("wrong state") << "shuojian://auth?state=abc&ticket=tk" << AuthResult::failed(K::badCredential)
                                     << "登入步驟：start 成功=0 原因=bad_state" << OptString("bad_state");
        // The state is right and there is a ticket, yet the host is not "auth", which is enough to
        // turn the callback down.
        QTest::newRow("other host") << "shuojian://evil?state=%S&ticket=tk" << AuthResult::failed(K::badCredential)
                                    << "登入步驟：start 成功=0 原因=other" << OptString("other");
        // An empty ticket counts as none. The reason is "other" and not bad_state, which shows
        // that the state was found between the extra items.
        QTest::newRow("empty ticket, extra items") << "shuojian://auth?a=1&state=%S&ticket=&b=2"
                                                   << AuthResult::failed(K::badCredential)
                                                   << "登入步驟：start 成功=0 原因=other" << OptString("other");
    }
    void callbackReadings() {
        QFETCH(QString, callback);
        QFETCH(AuthResult, result);
        QFETCH(QString, line);
        QFETCH(OptString, lastReason);
        AuthTestRig rig;
        // The rig's attempt makes up its state only when it runs, so the row's text is filled in
        // at that moment. The replacement works on a copy because the captured string is const
        // inside the lambda.
        rig.account.setCallbackOverride([callback](const QString& state) {
            return QString(callback).replace(QStringLiteral("%S"), state);
        });
        QCOMPARE(rig.webSignIn().first, result);
        QCOMPARE(rig.server.count("/auth/apple/redeem"), 0);
        QVERIFY(!rig.account.linked());
        QCOMPARE(shape(stepOf(rig.log, "start")), line);
        // No status is expected, since no redeem reply lies behind a failure of the start step.
        // The outer parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        QCOMPARE(rig.lastError.read(), (AuthLastError::Value{lastReason, std::nullopt}));
        for (const QString& l : rig.log.all())
            QVERIFY2(!l.contains(QLatin1Char('\n')) && !l.contains(QStringLiteral("forged")), qPrintable(l));
    }

    // Addresses handed straight to the inbox, as a second instance would forward them whatever
    // they hold: too long, with control characters, for another scheme spelling.
    void forgedCallbacks_data() {
        QTest::addColumn<QString>("callback");  // "%S" stands for this attempt's state
        QTest::addColumn<bool>("taken");
        // The plus binds tighter than the stream operator, so address and filler are joined first
        // and then added as one value. "taken" tells whether the inbox accepts the address for the
        // waiting exchange, not whether the sign-in succeeds: rows with true still end in a
        // failure.
        QTest::newRow("100 KB") << "shuojian://auth?state=%S&ticket=" + QString(100 * 1024, QLatin1Char('t')) << true;
        QTest::newRow("line feed") << "shuojian://auth?state=%S&ticket=t\n01-01 00:00:00.000 forged" << true;
        // The scheme is recognised in any case by the inbox, so the exchange ends here, though as
        // a failure. The next row is not recognised at all and leaves the exchange waiting.
        QTest::newRow("upper-case scheme") << "SHUOJIAN://auth?state=%S&ticket=t" << true;
        QTest::newRow("other scheme") << "https://auth?state=%S&ticket=t" << false;
    }
    void forgedCallbacks() {
        QFETCH(QString, callback);
        QFETCH(bool, taken);
        AuthTestRig rig;
        // The browser gives no answer of its own, so the address delivered below is the only
        // callback this exchange can get.
        rig.browser = AuthTestRig::Browser::closedTab;
        std::optional<AuthResult> r;
        rig.backend->webSignIn(std::nullopt, [&](AuthResult x, std::optional<QString>) { r = x; });
        // Read from the page just opened, so that the state is correct and the forged address can
        // fail only for its other faults.
        const QString state = QUrlQuery(rig.opener.opened.last()).queryItemValue(QStringLiteral("state"));
        callback.replace(QStringLiteral("%S"), state);
        QCOMPARE(rig.inbox.deliver(callback), taken);
        if (taken) {
            // Looked at directly after deliver(), without running the event loop: a taken callback
            // finishes the exchange inside that call. This differs from cancel(), whose result
            // comes later.
            QCOMPARE(r, std::optional<AuthResult>(AuthResult::failed(AuthFailureKind::badCredential)));
            QCOMPARE(shape(stepOf(rig.log, "start")), QStringLiteral("登入步驟：start 成功=0 原因=other"));
        } else {
            // A refused address must not use up the attempt; the real callback can still come.
            QVERIFY(!r);
            QVERIFY(rig.backend->waitingForBrowser());
        }
        QCOMPARE(rig.server.count("/auth/apple/redeem"), 0);
        // "ttt" would show up if any longer piece of the 100 KB ticket reached the log, even a
        // shortened one.
        for (const QString& l : rig.log.all())
            QVERIFY2(!l.contains(QStringLiteral("forged")) && !l.contains(QStringLiteral("ttt")), qPrintable(l));
    }

    void redeemReplies_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<AuthResult>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<OptString>("lastReason");
        QTest::addColumn<OptInt>("lastStatus");
        using K = AuthFailureKind;
        // The connection is closed after 10 bytes of a reply set up with status 200. A reply cut
        // short counts as no reply: the expected line has no HTTP part, and both halves of the
        // record stay empty.
        Reply dropped = Reply::json(200, QByteArray(200, ' '));
        dropped.closeAfterBytes = 10;
        // Not every 2xx is a success for this step. 201 fails, and as the body names no reason,
        // only the status is recorded.
        QTest::newRow("201") << Reply::json(201, "{}") << AuthResult::failed(K::other)
                             << "登入步驟：redeem 成功=0 HTTP=201" << OptString() << OptInt(201);
        // With both keys present, "reason" is preferred to "error": the line and the record say
        // expired, while the result is still badCredential.
        QTest::newRow("401 expired") << Reply::json(401, R"({"error":"bad_credential","reason":"expired"})")
                                     << AuthResult::failed(K::badCredential) << "登入步驟：redeem 成功=0 HTTP=401 原因=expired"
                                     << OptString("expired") << OptInt(401);
        // A body that is not JSON gives no reason, but the status alone is enough to choose the
        // kind of failure.
        QTest::newRow("404") << Reply::json(404, "<html>") << AuthResult::failed(K::unavailable)
                             << "登入步驟：redeem 成功=0 HTTP=404" << OptString() << OptInt(404);
        // The reason is also found under "code" when "error" is missing.
        QTest::newRow("409 cooling under code") << Reply::json(409, R"({"code":"device_cooling"})")
                                                << AuthResult::failed(K::deviceCooling)
                                                << "登入步驟：redeem 成功=0 HTTP=409 原因=device_cooling"
                                                << OptString("device_cooling") << OptInt(409);
        QTest::newRow("429") << Reply::json(429, R"({"error":"rate_limited"})") << AuthResult::failed(K::rateLimited)
                             << "登入步驟：redeem 成功=0 HTTP=429 原因=rate_limited" << OptString("rate_limited")
                             << OptInt(429);
        // A code outside the known ones is written as "other", here in the record as well as in
        // the line. This is unlike the callback's error, whose text the record keeps.
        QTest::newRow("503 other code") << Reply::json(503, R"({"error":"busy"})") << AuthResult::failed(K::network)
                                        << "登入步驟：redeem 成功=0 HTTP=503 原因=other" << OptString("other")
                                        << OptInt(503);
        // Status 200 is not enough. The reply has to confirm the link, and an empty object does
        // not, so the step is logged as failed although HTTP=200 stands beside it.
        QTest::newRow("accepted, not linked") << Reply::json(200, "{}") << AuthResult::failed(K::other)
                                              << "登入步驟：redeem 成功=0 HTTP=200 原因=other" << OptString("other")
                                              << OptInt(200);
        // Values of the wrong type are not converted: the text "yes" is not true, and an array is
        // not a ticket.
        QTest::newRow("wrong types") << Reply::json(200, R"({"linked":"yes","delete_ticket":[1]})")
                                     << AuthResult::failed(K::other) << "登入步驟：redeem 成功=0 HTTP=200 原因=other"
                                     << OptString("other") << OptInt(200);
        QTest::newRow("dropped mid-reply") << dropped << AuthResult::failed(K::network) << "登入步驟：redeem 成功=0"
                                           << OptString() << OptInt();
        // A reply this large is given up, and the outcome is the same as for a broken connection:
        // kind network, with no status, although 200 was set up.
        QTest::newRow("10 MB") << Reply::json(200, QByteArray(10 * 1024 * 1024, '{')) << AuthResult::failed(K::network)
                               << "登入步驟：redeem 成功=0" << OptString() << OptInt();
    }
    void redeemReplies() {
        QFETCH(Reply, reply);
        QFETCH(AuthResult, result);
        QFETCH(QString, line);
        QFETCH(OptString, lastReason);
        QFETCH(OptInt, lastStatus);
        AuthTestRig rig;
        // The queued reply answers the next request to this path in place of the server's own
        // answer. It has to be queued before the sign-in starts.
        rig.server.enqueue("/auth/apple/redeem", reply);
        QCOMPARE(rig.webSignIn().first, result);
        QVERIFY(!rig.account.linked());
        QCOMPARE(shape(stepOf(rig.log, "redeem")), line);
        QCOMPARE(rig.lastError.read(), (AuthLastError::Value{lastReason, lastStatus}));
        // Here the lines are matched with their durations still in, which the comparisons through
        // shape() leave out.
        for (const QString& l : rig.log.all())
            QVERIFY2(kStepLine.match(l).hasMatch(), qPrintable(l));
    }

    // A callback that comes when nothing waits is ignored and logged, without its address.
    void lateAndDuplicateCallbacks() {
        AuthTestRig rig;
        // The browser hands over the same callback twice. The first ends the exchange, so the
        // second finds nothing waiting.
        rig.browser = AuthTestRig::Browser::followTwice;
        QCOMPARE(rig.webSignIn().first, AuthResult::success());
        // The second callback may arrive after webSignIn() has returned, so its refusal is waited
        // for.
        QVERIFY(TestSupport::waitUntil([&] { return rig.refused == 1; }));
        QCOMPARE(rig.delivered.load(), 1);
        QCOMPARE(rig.server.count("/auth/apple/redeem"), 1);
        QCOMPARE(rig.log.count(QStringLiteral("沒有等待中的登入")), 1);
        // Two more addresses, refused for different reasons. The first has the right scheme but
        // nothing waits, which takes that message from 1 to 2; the second is no callback address
        // at all and gets the other message once.
        QVERIFY(!rig.inbox.deliver(QStringLiteral("shuojian://auth?state=x&ticket=tk-9")));
        QVERIFY(!rig.inbox.deliver(QStringLiteral("https://example.invalid/")));
        QCOMPARE(rig.log.count(QStringLiteral("沒有等待中的登入")), 2);
        QCOMPARE(rig.log.count(QStringLiteral("不是登入回呼")), 1);
        for (const QString& l : rig.log.all())
            QVERIFY2(!l.contains(QStringLiteral("tk-")), qPrintable(l));
    }

    // A page whose tab was closed ends as cancelled when its time is up.
    void timeLimit() {
        // The rig is given a limit of 300 ms. The check below asks for 250 only, since a timer may
        // fire a little early.
        AuthTestRig rig(std::chrono::milliseconds(300));
        rig.browser = AuthTestRig::Browser::closedTab;
        QElapsedTimer t;
        t.start();
        QCOMPARE(rig.webSignIn().first, AuthResult::cancelled());
        QVERIFY(t.elapsed() >= 250);
        QCOMPARE(shape(stepOf(rig.log, "start")), QStringLiteral("登入步驟：start 成功=0 原因=cancelled"));
        // The attempt must also be gone from the inbox, or a late callback would still find
        // something to complete.
        QVERIFY(!rig.inbox.hasWaiting());
        rig.browser = AuthTestRig::Browser::closedTab;
        QCOMPARE(rig.deleteAccount(), DeleteOutcome::cancelled);  // the deletion's page too
        QCOMPARE(rig.server.count("/account/apple/delete"), 0);
    }

    // A second exchange ends a first one that still waits, as cancelled; the second goes on.
    void newExchangeEndsOlder() {
        AuthTestRig rig;
        rig.browser = AuthTestRig::Browser::closedTab;
        std::optional<AuthResult> first, second;
        rig.backend->webSignIn(std::nullopt, [&](AuthResult r, std::optional<QString>) { first = r; });
        // The state of the first exchange is worthless from here on: the inbox serves the newer
        // one.
        rig.backend->webSignIn(std::nullopt, [&](AuthResult r, std::optional<QString>) { second = r; });
        QVERIFY(TestSupport::waitUntil([&] { return first.has_value(); }, 2000));
        QCOMPARE(*first, AuthResult::cancelled());
        // Ending the older exchange must not touch the newer one, neither its result nor its
        // waiting.
        QVERIFY(!second);
        QVERIFY(rig.backend->waitingForBrowser());
        QTest::qWait(20);  // both pages were "opened" in a closed tab
        // The browser now follows the second start page.
        rig.browser = AuthTestRig::Browser::follow;
        // The opener lists the pages in the order they were asked for, so last() is the second
        // start page, the one whose state is still expected.
        rig.openInBrowser(rig.opener.opened.last());
        QVERIFY(TestSupport::waitUntil([&] { return second.has_value(); }, 10000));
        QVERIFY2(*second == AuthResult::success(), qPrintable(rig.log.all().join(QLatin1Char('|'))));
    }

    void cancel() {
        AuthTestRig rig;
        rig.backend->cancel();  // nothing waits: no effect
        // Results of a cancel come through the event loop, so the loop is run for a moment before
        // the log is found empty. Without the wait the check would pass even if something were
        // queued.
        QTest::qWait(20);
        QVERIFY(rig.log.all().isEmpty());
        rig.browser = AuthTestRig::Browser::closedTab;
        std::optional<AuthResult> r;
        rig.backend->webSignIn(std::nullopt, [&](AuthResult x, std::optional<QString>) { r = x; });
        QVERIFY(rig.backend->waitingForBrowser());
        rig.backend->cancel();
        QVERIFY(!r);  // queued, never inside the caller's step
        QVERIFY(TestSupport::waitUntil([&] { return r.has_value(); }, 2000));
        QCOMPARE(*r, AuthResult::cancelled());
        QCOMPARE(shape(stepOf(rig.log, "start")), QStringLiteral("登入步驟：start 成功=0 原因=cancelled"));
    }

    // No browser could be opened with the start page: the desktop has no opener (refused at once),
    // or its opener ended without one (reported later). The exchange waits all the same and offers
    // the page's address; opened by hand, its callback completes the sign-in, and the offer goes.
    void unopenedPageStillSignsIn_data() {
        QTest::addColumn<bool>("later");
        QTest::newRow("no opener") << false;
        QTest::newRow("the opener found no browser") << true;
    }
    void unopenedPageStillSignsIn() {
        QFETCH(bool, later);
        AuthTestRig rig;
        // Counts the notices: one when the address is first offered and one when it is withdrawn,
        // hence 1 and then 2 below.
        int changes = 0;
        rig.backend->onUnopenedPageChanged([&] { ++changes; });
        rig.browser = AuthTestRig::Browser::closedTab;
        (later ? rig.opener.failLater : rig.opener.failWith) = Error(ErrorDomain::posix, ECHILD);
        std::optional<AuthResult> r;
        rig.backend->webSignIn(std::nullopt, [&](AuthResult x, std::optional<QString>) { r = x; });
        QVERIFY(rig.backend->waitingForBrowser());
        QVERIFY(TestSupport::waitUntil([&] { return !rig.backend->unopenedPage().isEmpty(); }, 2000));
        QCOMPARE(changes, 1);
        // The offered address is the very one given to the opener, fully encoded. It carries the
        // same state, so following it by hand completes this exchange and not a new one.
        QCOMPARE(rig.backend->unopenedPage(), rig.opener.opened.last().toString(QUrl::FullyEncoded));
        QVERIFY(rig.backend->unopenedPage().startsWith(rig.server.baseUrl() + QStringLiteral("/auth/apple/start?nonce=")));
        // Leaves time for the failed opening to end the exchange wrongly. No result and no step
        // line may appear, because the start step is still running.
        QTest::qWait(50);
        QVERIFY(!r);
        QVERIFY(rig.log.all().isEmpty());

        rig.browser = AuthTestRig::Browser::follow;
        rig.openInBrowser(QUrl(rig.backend->unopenedPage()));
        QVERIFY(TestSupport::waitUntil([&] { return r.has_value(); }, 10000));
        QVERIFY2(*r == AuthResult::success(), qPrintable(rig.log.all().join(QLatin1Char('|'))));
        QVERIFY(rig.backend->unopenedPage().isEmpty());
        QCOMPARE(changes, 2);
    }

    void startAddressCannotBeFormed() {
        AuthTestRig rig;
        // A copy of the rig's service with only the base address replaced. The back end built on
        // it shares the rig's opener, inbox, record and log, so the checks below can read them
        // there.
        AuthService bad = rig.service();
        bad.apiBase = [] { return QStringLiteral("::not a url"); };
        // Filled in beforehand so that the final check means something: a new exchange has to
        // clear the old record even when it fails before opening a page.
        rig.lastError.set(QStringLiteral("expired"), 401);
        RealAuthBackend backend(bad, rig.opener, rig.inbox, rig.lastError, rig.log.fn());
        std::optional<AuthResult> r;
        backend.webSignIn(std::nullopt, [&](AuthResult x, std::optional<QString>) { r = x; });
        // Checked without waiting: with no address to open, the failure is reported inside
        // webSignIn() itself, and no step line is written for it.
        QCOMPARE(r, std::optional<AuthResult>(AuthResult::failed(AuthFailureKind::other)));
        QVERIFY(rig.log.all().isEmpty());
        QVERIFY(rig.opener.opened.isEmpty());
        QCOMPARE(rig.lastError.read(), AuthLastError::Value{});
    }

    void signOut_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("released");
        QTest::addColumn<QString>("line");
        QTest::addColumn<OptString>("lastReason");
        QTest::addColumn<OptInt>("lastStatus");
        // Closed before the first byte, so the status 500 it was set up with is never seen. The
        // row "no reply" expects neither status nor reason.
        Reply dropped = Reply::json(500, QByteArray(100, ' '));
        dropped.closeAfterBytes = 0;
        // lastError holds "expired"/401 from an earlier step; a success leaves it.
        QTest::newRow("204") << Reply::json(204, {}) << true << "登入步驟：release 成功=1 HTTP=204"
                             << OptString("expired") << OptInt(401);
        // Being told that nothing is linked counts as released, since the wanted state already
        // holds. The line shows success beside HTTP=409, and the record is left alone as after a
        // 204.
        QTest::newRow("409 not_linked") << Reply::json(409, R"({"error":"not_linked"})") << true
                                        << "登入步驟：release 成功=1 HTTP=409" << OptString("expired") << OptInt(401);
        QTest::newRow("409 not_linked under code") << Reply::json(409, R"({"code":"not_linked"})") << true
                                                   << "登入步驟：release 成功=1 HTTP=409" << OptString("expired")
                                                   << OptInt(401);
        // The same status with a similar code is a failure, so the code has to be compared whole
        // and the status alone cannot decide.
        QTest::newRow("409 device_not_linked") << Reply::json(409, R"({"error":"device_not_linked"})") << false
                                               << "登入步驟：release 成功=0 HTTP=409 原因=device_not_linked"
                                               << OptString("device_not_linked") << OptInt(409);
        QTest::newRow("404") << Reply::json(404, R"({"error":"too_many_logins"})") << false
                             << "登入步驟：release 成功=0 HTTP=404 原因=too_many_logins" << OptString("too_many_logins")
                             << OptInt(404);
        // A failure replaces both halves of the record. The body holds no reason, so "expired" is
        // cleared and not kept beside the new status.
        QTest::newRow("500") << Reply::json(500, "oops") << false << "登入步驟：release 成功=0 HTTP=500" << OptString()
                             << OptInt(500);
        QTest::newRow("no reply") << dropped << false << "登入步驟：release 成功=0" << OptString() << OptInt();
    }
    void signOut() {
        QFETCH(Reply, reply);
        QFETCH(bool, released);
        QFETCH(QString, line);
        QFETCH(OptString, lastReason);
        QFETCH(OptInt, lastStatus);
        AuthTestRig rig;
        rig.lastError.set(QStringLiteral("expired"), 401);
        rig.server.enqueue("/account/apple/release", reply);
        QCOMPARE(rig.release(), released);
        // value(0) gives an empty string for an empty log, so a missing line shows as a failed
        // comparison and not as an access out of range.
        QCOMPARE(shape(rig.log.all().value(0)), line);
        QCOMPARE(rig.lastError.read(), (AuthLastError::Value{lastReason, lastStatus}));
        // The status is fetched again only after a release that counts as done.
        QCOMPARE(rig.refreshes.load(), released ? 1 : 0);
        const auto req = rig.server.requests("/account/apple/release").at(0);
        QCOMPARE(req.method, QByteArray("POST"));
        // The request has no body, and so must not announce a content type either.
        QVERIFY(req.body.isEmpty());
        QVERIFY(!req.header("Content-Type"));
        QCOMPARE(req.header("x-device-id"), std::optional<QByteArray>("00112233aabbccdd"));
    }

    // The steps share one rig and their order matters: the account stays linked through every
    // refusal and is unlinked only by the last step. The count of delete requests can be compared
    // with 0 until the first one is sent.
    void deletion() {
        AuthTestRig rig;
        // Set directly, so the deletion starts from a linked account without a sign-in and its
        // requests.
        rig.account.setLinked(true);
        // The user closes the re-confirmation: no delete request.
        rig.browser = AuthTestRig::Browser::closedTab;
        std::optional<DeleteOutcome> out;
        bool pageClosed = false;
        rig.backend->deleteAccount([&](DeleteOutcome o) { out = o; }, [&] { pageClosed = true; });
        // The page has to be waiting before cancel() is called, because a cancel with nothing
        // waiting has no effect and the outcome would never come.
        QVERIFY(TestSupport::waitUntil([&] { return rig.backend->waitingForBrowser(); }));
        rig.backend->cancel();
        QVERIFY(TestSupport::waitUntil([&] { return out.has_value(); }));
        QCOMPARE(*out, DeleteOutcome::cancelled);
        // The second callback reports that the browser part is over. It is due when the page is
        // cancelled too, not only when it brings a ticket.
        QVERIFY(pageClosed);
        QCOMPARE(rig.server.count("/account/apple/delete"), 0);
        // The deletion's page uses the same start address as a sign-in and is told apart by this
        // item.
        QVERIFY(QUrlQuery(rig.opener.opened.last()).queryItemValue("purpose") == QLatin1String("delete"));

        // The service refuses the re-confirmation: no delete request.
        rig.browser = AuthTestRig::Browser::follow;
        rig.server.enqueue("/auth/apple/redeem", Reply::json(401, R"({"error":"bad_credential"})"));
        QCOMPARE(rig.deleteAccount(), DeleteOutcome::failed);
        QCOMPARE(rig.server.count("/account/apple/delete"), 0);

        // Accepted without a delete ticket.
        rig.log.lines.clear();
        // A number is not accepted as a ticket. The redeem step itself is logged as failed,
        // although the service answered 200.
        rig.server.enqueue("/auth/apple/redeem", Reply::json(200, R"({"delete_ticket":7})"));
        QCOMPARE(rig.deleteAccount(), DeleteOutcome::failed);
        QCOMPARE(shape(stepOf(rig.log, "redeem")), QStringLiteral("登入步驟：redeem 成功=0 HTTP=200 原因=other"));

        // Refused delete request: 409 with its reason.
        rig.log.lines.clear();
        // Only the delete request gets a prepared reply; the re-confirmation before it runs on the
        // server's own answers and succeeds.
        rig.server.enqueue("/account/apple/delete", Reply::json(409, R"({"error":"device_cooling"})"));
        QCOMPARE(rig.deleteAccount(), DeleteOutcome::failed);
        QCOMPARE(shape(stepOf(rig.log, "delete")), QStringLiteral("登入步驟：delete 成功=0 HTTP=409 原因=device_cooling"));
        QCOMPARE(rig.lastError.read(), (AuthLastError::Value{QStringLiteral("device_cooling"), 409}));
        // A refused request must leave the link as it was.
        QVERIFY(rig.account.linked());

        // Accepted: the delete request carries the ticket; the status is refreshed.
        rig.log.lines.clear();
        // Earlier steps may have refreshed the status as well, so the difference is compared and
        // not the total.
        const int refreshesBefore = rig.refreshes;
        QCOMPARE(rig.deleteAccount(), DeleteOutcome::deleted);
        QVERIFY(!rig.account.linked());
        QCOMPARE(rig.refreshes - refreshesBefore, 1);  // after the delete, not after the re-confirmation
        const auto del = rig.server.requests("/account/apple/delete").back();
        // The number in the ticket is left open because the steps above have already gone through
        // re-confirmations on the same server.
        QVERIFY(QRegularExpression(QStringLiteral("^\\{\"delete_ticket\":\"dt-[0-9]+\"\\}$"))
                    .match(QString::fromUtf8(del.body))
                    .hasMatch());
        QStringList ours;
        // Names are compared exactly here, so one with other capitals would be missing from the
        // list and fail the comparison.
        for (const QByteArray& n : del.headerNames())
            if (n == "x-device-id" || n == "Content-Type")
                ours << QString::fromLatin1(n);
        QCOMPARE(ours, QStringList({"x-device-id", "Content-Type"}));
        QCOMPARE(shape(stepOf(rig.log, "redeem")), QStringLiteral("登入步驟：redeem 成功=1 HTTP=200"));
        QCOMPARE(shape(stepOf(rig.log, "delete")), QStringLiteral("登入步驟：delete 成功=1 HTTP=200"));
        // The re-confirmation's start cleared the record; the successful steps left it empty.
        QCOMPARE(rig.lastError.read(), AuthLastError::Value{});
    }

    // The model over the real back end: sign in, sign out, sign in again and delete, each road
    // ending in the state and line the service's status confirms.
    void modelRoads() {
        AuthTestRig rig;
        UnconnectedAuthBackend unconnected;
        LogSink modelLog;
        AuthModel model({*rig.backend, unconnected, rig.service().status, rig.lastError, modelLog.fn()});
        // The status is fetched first and then handed to the model. applyStatus() is called by
        // hand throughout this test, as nothing here connects a refresh to the model.
        rig.service().refreshStatus({});
        model.applyStatus(rig.service().status());
        QCOMPARE(model.stateName(), QStringLiteral("signedOut"));

        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        QVERIFY(model.linked());

        model.askSignOut();
        model.signOut();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedOut"); }, 10000));
        // Until this call the model still holds the old link: the third expected log line reads
        // signed_out with 已連結=1, and the fourth, after the status was applied, signing_in with
        // 已連結=0.
        model.applyStatus(rig.service().status());  // refreshed by the sign-out
        QVERIFY(!model.linked());
        QVERIFY(!rig.account.linked());

        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        model.askDelete();
        model.deleteAccount();
        // The state changes inside deleteAccount(), before any reply can arrive.
        QCOMPARE(model.stateName(), QStringLiteral("deleting"));
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedOut"); }, 10000));
        QVERIFY(!model.linked());
        QVERIFY(!rig.account.linked());
        // Six lines for six changes of state. Passing through "deleting" adds none, and neither
        // does applyStatus() when it changes only the link.
        QCOMPARE(modelLog.all(), QStringList({"登入：狀態=signing_in 已連結=0", "登入：狀態=signed_in 已連結=1",
                                              "登入：狀態=signed_out 已連結=1", "登入：狀態=signing_in 已連結=0",
                                              "登入：狀態=signed_in 已連結=1", "登入：狀態=signed_out 已連結=0"}));

        // Cancelling the deletion's browser page goes back to signed in, nothing deleted.
        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        rig.browser = AuthTestRig::Browser::closedTab;
        model.askDelete();
        model.deleteAccount();
        QVERIFY(model.deleteWaitingForBrowser());
        model.cancelDeletion();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        QVERIFY(!model.deleteWaitingForBrowser());
        QVERIFY(!model.deleteError());
        QVERIFY(rig.account.linked());
        // The one request comes from the completed deletion above; the cancelled one added
        // nothing.
        QCOMPARE(rig.server.count("/account/apple/delete"), 1);
    }

    // Whether the desktop takes this program as the callback's handler is made sure of as each
    // sign-in starts. Where it cannot be, the page opens and the sign-in waits all the same, and
    // the model holds why until that sign-in ends, cancelled or done; where nothing stands in the
    // way it holds nothing.
    void handlerProblemWhileSigningIn() {
        AuthTestRig rig;
        UnconnectedAuthBackend unconnected;
        LogSink modelLog;
        AuthModel model({*rig.backend, unconnected, rig.service().status, rig.lastError, modelLog.fn()});
        rig.service().refreshStatus({});
        model.applyStatus(rig.service().status());
        // Counts changes of the note, not sign-ins. It stays at 0 when there is no problem,
        // reaches 2 when the reason is set and cleared, and 4 after the third sign-in does the
        // same again.
        QSignalSpy changed(&model, &AuthModel::handlerProblemChanged);
        rig.browser = AuthTestRig::Browser::closedTab;

        model.signIn();
        QCOMPARE(model.stateName(), QStringLiteral("signingIn"));
        QCOMPARE(rig.ensured, 1);
        QVERIFY(model.handlerProblem().isEmpty());
        model.cancelSignIn();
        QCOMPARE(changed.count(), 0);

        const QString why = QStringLiteral("/home/u/.config/mimeapps.list cannot be read whole (Permission denied), "
                                           "so it is left as it is");
        // From here on each sign-in gets this answer, the third one included, which is why the
        // note appears again there.
        rig.ensureHandler = [&]() -> std::optional<QString> { return why; };
        model.signIn();
        QCOMPARE(rig.ensured, 2);
        QCOMPARE(model.stateName(), QStringLiteral("signingIn"));
        QCOMPARE(model.handlerProblem(), why);
        // One page for each sign-in so far: the problem is shown but does not keep the page from
        // opening.
        QCOMPARE(rig.opener.opened.size(), 2);
        QVERIFY(rig.backend->waitingForBrowser());
        model.cancelSignIn();
        QCOMPARE(model.stateName(), QStringLiteral("signedOut"));
        QVERIFY(model.handlerProblem().isEmpty());
        QCOMPARE(changed.count(), 2);
        QTest::qWait(20);  // the cancelled page's late answer brings nothing back
        QVERIFY(model.handlerProblem().isEmpty());

        // The redirect still arrives (another way in): the sign-in completes and the reason goes.
        rig.browser = AuthTestRig::Browser::follow;
        model.signIn();
        QCOMPARE(model.handlerProblem(), why);
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        QVERIFY(model.handlerProblem().isEmpty());
        QCOMPARE(changed.count(), 4);
    }

    // The desktop's handler is made sure of off the main thread, so its answer comes after the
    // sign-in started: the sign-in waits (and can be cancelled) meanwhile, its page opens once the
    // answer is in, and the card's note shows only what that answer said, only while that sign-in
    // waits. An answer for a page that ended before it opened opens nothing and says nothing.
    void handlerAnswerComesLater() {
        AuthTestRig rig;
        UnconnectedAuthBackend unconnected;
        LogSink modelLog;
        AuthModel model({*rig.backend, unconnected, rig.service().status, rig.lastError, modelLog.fn()});
        rig.service().refreshStatus({});
        model.applyStatus(rig.service().status());
        rig.browser = AuthTestRig::Browser::closedTab;
        // Answers are now kept in heldAnswers as functions, and each reaches the back end only
        // when the test calls it. That makes the time between the start of a sign-in and its
        // answer as long as the test wants.
        rig.holdAnswers = true;
        const QString why =
            QStringLiteral("/home/u/.config/mimeapps.list is not a regular file, so it is left as it is");

        // Set: no note, the page opens with the answer.
        model.signIn();
        QCOMPARE(model.stateName(), QStringLiteral("signingIn"));
        QVERIFY(rig.backend->waitingForBrowser());
        // Waiting already, although no page is open: the attempt exists from the start of the
        // sign-in, which is what makes it possible to cancel it in this gap.
        QCOMPARE(rig.opener.opened.size(), 0);
        QCOMPARE(int(rig.heldAnswers.size()), 1);
        // The page opens inside this call, so the count can be checked on the next line without
        // waiting.
        rig.heldAnswers.front()();
        QCOMPARE(rig.opener.opened.size(), 1);
        QVERIFY(model.handlerProblem().isEmpty());
        model.cancelSignIn();
        // The model leaves the sign-in at once, but the back end ends its attempt through the
        // event loop. The next sign-in starts only after that, so that the two do not mix.
        QVERIFY(TestSupport::waitUntil([&] { return !rig.backend->waitingForBrowser(); }, 5000));

        // Not set: the note comes with the answer, the page opens all the same.
        rig.ensureHandler = [&]() -> std::optional<QString> { return why; };
        model.signIn();
        QVERIFY(model.handlerProblem().isEmpty());
        // Still the page of the first sign-in; the second one opens with its answer.
        QCOMPARE(rig.opener.opened.size(), 1);
        // Answers are added at the end, so back() belongs to the sign-in just started.
        rig.heldAnswers.back()();
        QCOMPARE(model.handlerProblem(), why);
        QCOMPARE(rig.opener.opened.size(), 2);
        model.cancelSignIn();
        QVERIFY(model.handlerProblem().isEmpty());
        QVERIFY(TestSupport::waitUntil([&] { return !rig.backend->waitingForBrowser(); }, 5000));

        // Cancelled before the answer: it opens nothing and no note shows, now or at the next
        // sign-in, whose own answer is the one that counts.
        model.signIn();
        model.cancelSignIn();
        QVERIFY(TestSupport::waitUntil([&] { return !rig.backend->waitingForBrowser(); }, 5000));
        QCOMPARE(model.stateName(), QStringLiteral("signedOut"));
        rig.ensureHandler = nullptr;
        model.signIn();
        // Given while the newer sign-in waits for its own answer, the hardest moment for telling
        // them apart: the old answer must not open the new page or set its note.
        rig.heldAnswers[rig.heldAnswers.size() - 2]();  // the cancelled page's
        QVERIFY(model.handlerProblem().isEmpty());
        QCOMPARE(rig.opener.opened.size(), 2);
        rig.heldAnswers.back()();
        QVERIFY(model.handlerProblem().isEmpty());
        QCOMPARE(rig.opener.opened.size(), 3);
        // Four sign-ins, four questions to the desktop, counting the one cancelled before its
        // answer. Only three pages were opened.
        QCOMPARE(rig.ensured, 4);
        model.cancelSignIn();
        QVERIFY(TestSupport::waitUntil([&] { return !rig.backend->waitingForBrowser(); }, 5000));
    }

    void randomSource() {
        // Two draws of 32 bytes agree by chance once in 2^256, so equal values mean a source that
        // repeats itself.
        const QByteArray a = AuthRandom::bytes(32), b = AuthRandom::bytes(32);
        QCOMPARE(a.size(), 32);
        QVERIFY(a != b);
        // The first source fails: the bytes still come from a secure source, not zeros.
        int calls = 0;
        // This source fills the buffer with zeros and then reports failure. If its output were
        // used all the same, the result would be 64 zero bytes, which is the value ruled out
        // below. One call is expected, so a failed source is not tried again.
        const QByteArray c = AuthRandom::bytes(64, [&](char* buf, size_t n) {
            ++calls;
            memset(buf, 0, n);
            return false;
        });
        QCOMPARE(calls, 1);
        QCOMPARE(c.size(), 64);
        QVERIFY(c != QByteArray(64, '\0'));
        QVERIFY(AuthRandom::bytes(0).isEmpty());
        // Two digits for each byte: 16 bytes give the 32 lower-case digits that the start address
        // needs for nonce and state.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(AuthRandom::hex(16)).hasMatch());
    }
};

SHUOJIAN_TEST_MAIN(TestAuthExchange)
#include "test_auth_exchange.moc"
