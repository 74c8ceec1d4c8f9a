// The HTTP layer against the local stand-in service: what goes out, what comes back, time-outs,
// cancellation, failures and the stand-in's own scripting and records.
#include "platform/http/Http.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <atomic>
#include <thread>
#include <vector>

using StandIn::Reply;

class HttpStandInTest : public QObject {
    Q_OBJECT
    std::unique_ptr<StandIn::Server> server;

    // Path may carry a query; the server must be running, as its base URL is asked for on each
    // call.
    QUrl url(const char* path) const { return QUrl(server->baseUrl() + QLatin1String(path)); }
    Http::Request get(const char* path) const {
        Http::Request r;
        r.url = url(path);
        return r;
    }

private slots:
    void init() {
        server = std::make_unique<StandIn::Server>();
        QVERIFY(server->isListening());
    }
    // Qt Test calls this after a failed test as well, so a server does not outlive its test.
    void cleanup() { server.reset(); }

    void headersGoOutInOrderAndBodyArrivesWhole() {
        // The two numbers are the session's time limits in seconds: first for a silent connection,
        // then for the whole exchange.
        Http::Session s(QStringLiteral("t"), 5, 10);
        Http::Request r = get("/transcribe?x=1");
        r.method = "POST";
        r.header("X-Device-Id", "0123456789abcdef").header("X-Attempt", "2").header("Content-Type", "audio/mp4")
            .header("X-Empty", "");
        QByteArray body;
        // The pattern repeats every 251 bytes, a prime, so it does not line up with buffers sized
        // in powers of two: a block lost, doubled or moved would change the comparison. It also
        // holds zero bytes, which must not end the body early.
        for (int i = 0; i < 200000; ++i)
            body.append(char(i % 251));
        r.body = body;
        const auto res = s.send(r);
        QVERIFY2(res.ok(), qPrintable(res.ok() ? QString() : res.error().describe()));
        const auto recs = server->requests("/transcribe");
        QCOMPARE(recs.size(), size_t(1));
        const auto& rec = recs.front();
        QCOMPARE(rec.method, QByteArray("POST"));
        QCOMPARE(rec.query, QByteArray("x=1"));
        QCOMPARE(rec.body, body);
        // Ours in the order given; nothing of libcurl's own (Expect, form Content-Type) sneaks in.
        std::vector<QByteArray> ours;
        // Headers that the transport has to add, such as Host, are left out of the comparison; the
        // rest must keep its order.
        for (const auto& n : rec.headerNames())
            if (n.startsWith("X-") || n == "Content-Type")
                ours.push_back(n);
        QCOMPARE(ours, (std::vector<QByteArray>{"X-Device-Id", "X-Attempt", "Content-Type", "X-Empty"}));
        QCOMPARE(rec.header("content-type").value_or(""), QByteArray("audio/mp4"));
        QVERIFY(!rec.header("Expect"));
        // The fallback "missing" tells an absent header from an empty one. libcurl drops a header
        // given with nothing after its colon, so sending an empty one takes its special form.
        QCOMPARE(rec.header("x-empty").value_or("missing"), QByteArray(""));
    }

    void uploadStreamsFromFileAndMissingFileFails() {
        const QString path = TestSupport::sandboxRoot() + QStringLiteral("/upload.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 3145735 bytes: several megabytes plus 7, so the last piece read from the file does not
        // fill a buffer.
        const QByteArray data(3 * 1024 * 1024 + 7, 'a');
        f.write(data);
        f.close();
        Http::Session s(QStringLiteral("t"), 5, 10);
        Http::Request r = get("/segment");
        r.method = "POST";
        r.bodyFile = path;
        std::optional<Http::Timings> seen;
        // The empty braces stand for a stop token that is not used; the callback after it receives
        // the timings.
        const auto res = s.send(r, {}, [&](const Http::Timings& t) { seen = t; });
        QVERIFY(res.ok());
        QCOMPARE(server->requests("/segment").front().body.size(), data.size());
        QVERIFY(server->requests("/segment").front().body == data);
        // All four times, in order, and handed to the observer too.
        const Http::Timings& t = res.value().timings;
        QVERIFY(t.requestStart && t.requestEnd && t.responseStart && t.responseEnd);
        QVERIFY(*t.requestStart <= *t.requestEnd);
        // The start of the reply may be noted up to 2 ms before the end of the request; anything
        // earlier fails, and the message gives the difference.
        QVERIFY2(*t.requestEnd <= *t.responseStart + 0.002, qPrintable(QString::number(*t.responseStart - *t.requestEnd, 'f', 6)));
        QVERIFY(*t.responseStart <= *t.responseEnd);
        QVERIFY(seen && seen->responseEnd == t.responseEnd);

        r.bodyFile = path + QStringLiteral(".gone");
        const auto missing = s.send(r);
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().code, Http::Code::fileDoesNotExist);
        // Still the one request from above: the missing file was noticed before anything was sent.
        QCOMPARE(server->count("/segment"), 1);
    }

    void unsafeHeadersAreRefusedBeforeSending_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        // A line break inside a value would end the header line and make the rest a header of its
        // own on the wire.
        QTest::newRow("CRLF in value") << QByteArray("X-Prev-Err") << QByteArray("a\r\nX-Evil: 1");
        QTest::newRow("LF in value") << QByteArray("X-Terms") << QByteArray("a\nb");
        // The length is given because a plain literal would end at the zero byte and leave only
        // "a".
        QTest::newRow("NUL in value") << QByteArray("X-Terms") << QByteArray("a\0b", 3);
        QTest::newRow("DEL in value") << QByteArray("X-Terms") << QByteArray("a\x7f");
        QTest::newRow("colon in name") << QByteArray("X-A:B") << QByteArray("v");
        QTest::newRow("space in name") << QByteArray("X A") << QByteArray("v");
        QTest::newRow("empty name") << QByteArray() << QByteArray("v");
    }
    void unsafeHeadersAreRefusedBeforeSending() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        Http::Session s(QStringLiteral("t"), 5, 10);
        Http::Request r = get("/usage");
        r.header(name, value);
        const auto res = s.send(r);
        QVERIFY(!res.ok());
        QCOMPARE(res.error().domain, QStringLiteral("NSURLErrorDomain"));
        QCOMPARE(res.error().code, Http::Code::badURL);
        // The error alone would not show when the header was refused; the count proves that no
        // request reached the server.
        QCOMPARE(server->count("/usage"), 0);
    }

    void replyHeadersAreCaseInsensitiveAndStatusesAreReplies() {
        server->enqueue("/usage", Reply::json(503, R"({"error":"busy"})")
                                      .header("X-Request-Id", "r1")
                                      .header("Retry-After", "2")
                                      .header("X-Trace", "a\x01b\x1b[31m"));
        Http::Session s(QStringLiteral("t"), 5, 10);
        const auto res = s.send(get("/usage"));
        // ok() means that a reply arrived, whatever its status; a 503 is for the caller to judge.
        QVERIFY(res.ok());
        QCOMPARE(res.value().status, 503);
        QCOMPARE(res.value().headers.value("x-request-id").value_or(""), QByteArray("r1"));
        QCOMPARE(res.value().headers.value("RETRY-AFTER").value_or(""), QByteArray("2"));
        QVERIFY(!res.value().headers.value("X-Missing"));
        // Control characters in a reply header arrive as they are; whoever logs them replaces them.
        QCOMPARE(res.value().headers.value("x-trace").value_or(""), QByteArray("a\x01b\x1b[31m"));
        QCOMPARE(res.value().body, QByteArray(R"({"error":"busy"})"));
        // Queue used up: the default (none here) gives 404.
        QCOMPARE(s.send(get("/usage")).value().status, 404);
    }

    void idleStallTripsTheRequestTimeOut() {
        Reply stall = Reply::json(200, QByteArray(4000, 'x'));
        // A quarter of the body comes at once and then nothing for 5 s, so the connection is up
        // and data has flowed when the silence begins.
        stall.stallAfterBytes = 1000;
        stall.stallSeconds = 5;
        server->enqueue("/usage", stall);
        Http::Session s(QStringLiteral("t"), 30, 30);
        Http::Request r = get("/usage");
        // The request's own limit replaces the session's 30 s. With that one in force the reply
        // would resume after 5 s and succeed.
        r.timeout = 0.4;
        QElapsedTimer el;
        el.start();
        const auto res = s.send(r);
        QVERIFY(!res.ok());
        QCOMPARE(res.error().code, Http::Code::timedOut);
        // Well under the 5 s stall, so the time-out ended the wait and not the server; well over
        // 0.4 s, to leave room for a busy machine.
        QVERIFY2(el.elapsed() < 2500, qPrintable(QString::number(el.elapsed())));
    }

    void slowSteadyReplyTripsOnlyTheResourceTimeOut() {
        // 20 pieces, one every 0.1 s: never idle for 0.8 s, but 2 s in all.
        Reply slow = Reply::json(200, QByteArray(2000, 'y'));
        slow.chunkBytes = 100;
        slow.chunkInterval = 0.1;
        // Queued twice because each send below uses up one reply.
        server->enqueue("/usage", slow);
        server->enqueue("/usage", slow);
        Http::Request r = get("/usage");
        r.timeout = 0.8;
        // The total limit of 1 s falls about halfway through the 2 s reply.
        Http::Session bounded(QStringLiteral("bounded"), 0.8, 1.0);
        QElapsedTimer el;
        el.start();
        const auto cut = bounded.send(r);
        QVERIFY(!cut.ok());
        QCOMPARE(cut.error().code, Http::Code::timedOut);
        // An idle time-out would have come at about 800 ms; the 50 ms below the full second allow
        // for timer rounding.
        QVERIFY(el.elapsed() >= 950);  // the total limit, not the idle one, ended it
        // Same request and same idle limit, with only the total raised: that the reply now arrives
        // whole shows which limit cut the first one.
        Http::Session roomy(QStringLiteral("roomy"), 0.8, 10.0);
        const auto whole = roomy.send(r);
        QVERIFY2(whole.ok(), qPrintable(whole.ok() ? QString() : whole.error().describe()));
        QCOMPARE(whole.value().body.size(), 2000);
    }

    void transportFailuresMapToURLErrors() {
        Reply cut = Reply::json(200, QByteArray(5000, 'z'));
        // The connection closes after 100 of 5000 bytes. A body that stops short must be an error
        // and not a short reply.
        cut.closeAfterBytes = 100;
        server->enqueue("/usage", cut);
        Http::Session s(QStringLiteral("t"), 5, 10);
        const auto lost = s.send(get("/usage"));
        QVERIFY(!lost.ok());
        QCOMPARE(lost.error().code, Http::Code::networkConnectionLost);

        // A port nobody listens on.
        const int port = server->port();
        server.reset();
        Http::Request r;
        r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/usage").arg(port));
        std::optional<Http::Timings> seen;
        const auto refused = s.send(r, {}, [&](const Http::Timings& t) { seen = t; });
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().domain, QStringLiteral("NSURLErrorDomain"));
        QCOMPARE(refused.error().code, Http::Code::cannotConnectToHost);
        // The observer is called for a failed request too, with the times of the reply left unset.
        QVERIFY(seen && !seen->responseStart && !seen->responseEnd);

        Http::Request ftp;
        ftp.url = QUrl(QStringLiteral("ftp://127.0.0.1/x"));
        // The scheme alone decides this one.
        QCOMPARE(s.send(ftp).error().code, Http::Code::unsupportedURL);
    }

    void stopTokenCancelsAtOnce() {
        Reply slow = Reply::json(200, "{}");
        // Headers held back for 5 s keep the request open long enough to be cancelled midway.
        slow.delayBeforeHeaders = 5;
        server->enqueue("/usage", slow);
        Http::Session s(QStringLiteral("t"), 30, 30);
        std::stop_source stop;
        std::thread canceller([&] {
            // Stops only once the server has seen the request, so that a running transfer is
            // cancelled and not one still to begin.
            server->waitForRequests("/usage", 1);
            stop.request_stop();
        });
        QElapsedTimer el;
        el.start();
        const auto res = s.send(get("/usage"), stop.get_token());
        // Joined before the checks: a failing QVERIFY returns from the function, and destroying a
        // thread that is still joinable ends the whole process.
        canceller.join();
        QVERIFY(!res.ok());
        QCOMPARE(res.error().code, Http::Code::cancelled);
        // Less than the 5 s the server waits, so send() returned because of the stop.
        QVERIFY(el.elapsed() < 2000);

        std::stop_source already;
        already.request_stop();
        QCOMPARE(s.send(get("/usage"), already.get_token()).error().code, Http::Code::cancelled);
        // A token already stopped keeps the request from going out, so the count stays at the
        // first one.
        QCOMPARE(server->count("/usage"), 1);
    }

    void hugeRepliesAreReadOrRefusedWithoutHarm() {
        // Two replies of 10 MiB, one for a request without a cap and one for a request with a cap.
        // The body is not valid JSON, which does not matter here: it is handed over as bytes.
        server->enqueue("/usage", Reply::json(200, QByteArray(10 * 1024 * 1024, '[')));
        server->enqueue("/usage", Reply::json(200, QByteArray(10 * 1024 * 1024, '[')));
        Http::Session s(QStringLiteral("t"), 5, 20);
        const auto whole = s.send(get("/usage"));
        QVERIFY(whole.ok());
        QCOMPARE(whole.value().body.size(), 10 * 1024 * 1024);
        Http::Request capped = get("/usage");
        // A tenth of the reply's size; going over it must give an error and not a body cut at 1
        // MiB.
        capped.maxResponseBytes = 1024 * 1024;
        const auto refused = s.send(capped);
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().code, Http::Code::dataLengthExceedsMaximum);
    }

    // libcurl refuses a 200 KB reply header as "out of memory"; it is a reply this side cannot
    // take, reported with the URL error for that, and the session goes on working.
    void replyHeaderTooLargeIsAReplyThatCannotBeTaken() {
        Reply big = Reply::json(200, "{}");
        big.header("X-Big", QByteArray(200 * 1024, 'h'));
        server->enqueue("/usage", big);
        Http::Session s(QStringLiteral("t"), 5, 10);
        const auto res = s.send(get("/usage"));
        QVERIFY(!res.ok());
        QCOMPARE(res.error().domain, ErrorDomain::url);
        QCOMPARE(res.error().code, Http::Code::cannotParseResponse);
        // The queue is empty by now, so this reply is a 404, which still counts as ok().
        QVERIFY(s.send(get("/usage")).ok());
    }

    // Replies that trickle a byte at a time on a session without a total limit hold only their
    // own requests: others on the same and on another session are answered meanwhile. Ending the
    // session (at quit) stops them at once and refuses later requests without sending them.
    void tricklingRepliesStarveNoOneAndEndWithTheSession() {
        // 100000 bytes at one every 0.1 s take 10000 s, nearly three hours, so none of these
        // replies ends by itself during the test.
        Reply trickle = Reply::json(200, QByteArray(100000, 't'));
        trickle.chunkBytes = 1;
        trickle.chunkInterval = 0.1;
        // A default and not a queued reply, as it has to serve every request to this path.
        server->setDefault("/trace", trickle);
        // A byte every 0.1 s keeps the 5 s idle limit from tripping, and a total of seven days is
        // as good as none, so only the invalidation can end these requests.
        Http::Session shared(QStringLiteral("shared"), 5, 7 * 24 * 3600.0);
        constexpr int kTrickles = 4;
        std::atomic<int> cancelled{0};
        std::vector<std::thread> posts;
        for (int i = 0; i < kTrickles; ++i) {
            posts.emplace_back([&] {
                Http::Request r = get("/trace");
                r.method = "POST";
                r.body = "{}";
                const auto res = shared.send(r);
                // Other failures are not counted, so a request that ended for another reason shows
                // up as a shortfall below.
                if (!res.ok() && res.error().code == Http::Code::cancelled)
                    ++cancelled;
            });
        }
        // All four must have reached the server first, or the next request would not be competing
        // with them.
        QVERIFY(server->waitForRequests("/trace", kTrickles));
        QVERIFY(shared.send(get("/usage")).ok());
        Http::Session other(QStringLiteral("other"), 5, 10);
        QVERIFY(other.send(get("/usage")).ok());
        // Shows that the two requests above were answered beside the trickling ones and not after
        // they had ended.
        QCOMPARE(cancelled.load(), 0);  // still trickling

        QVERIFY(!shared.isInvalidated());
        shared.invalidateAndCancel();
        // send() has to return in each thread for this to go on, and the counter is complete only
        // after the last join.
        for (std::thread& t : posts)
            t.join();  // the test's time-out is the guard
        QCOMPARE(cancelled.load(), kTrickles);
        QCOMPARE(shared.send(get("/usage")).error().code, Http::Code::cancelled);
        // Two requests, one from each session: the one refused after the invalidation did not
        // reach the server.
        QCOMPARE(server->count("/usage"), 2);
        // Invalidating one session leaves the other working.
        QVERIFY(other.send(get("/usage")).ok());
    }

    void sessionsKeepTheirOwnConnections() {
        Http::Session a(QStringLiteral("a"), 5, 10);
        Http::Session b(QStringLiteral("b"), 5, 10);
        QVERIFY(a.send(get("/usage")).ok());
        QVERIFY(a.send(get("/usage")).ok());
        // The second request of a reuses its connection; b opens its own.
        std::thread other([&] { QVERIFY(a.send(get("/usage")).ok()); });
        // Joined before counting, so the third request is finished and on record. It came from
        // another thread and still uses the same connection, which shows that connections belong
        // to the session and not to the thread.
        other.join();
        QCOMPARE(server->connections(), 1);
        QVERIFY(b.send(get("/usage")).ok());
        // The second connection is b's: an idle one of session a is not lent to it.
        QCOMPARE(server->connections(), 2);
        const auto recs = server->requests("/usage");
        // Records are in order of arrival: 0 to 2 come from a, the third of them sent by the other
        // thread, and 3 comes from b.
        QCOMPARE(recs.at(0).connection, recs.at(2).connection);
        QVERIFY(recs.at(3).connection != recs.at(0).connection);
    }

    void standInDefaultsServeByHand() {
        // Without this call a path with nothing queued answers 404, as the test of reply headers
        // relies on.
        StandIn::Server::installDefaults(*server);
        Http::Session s(QStringLiteral("t"), 5, 10);
        for (const char* path : {"/usage", "/transcribe", "/segment", "/commit", "/trace"}) {
            Http::Request r = get(path);
            r.method = "POST";
            const auto res = s.send(r);
            QVERIFY(res.ok());
            QCOMPARE(res.value().status, 200);
            // Only the outer shape is checked: each path answers with a JSON object.
            QVERIFY(res.value().body.startsWith('{'));
        }
        // One record for each of the five paths, counted over all paths because no path is given.
        QCOMPARE(server->requests().size(), size_t(5));
        server->clearRequests();
        QCOMPARE(server->requests().size(), size_t(0));
    }

    // A port someone already listens on is refused, never shared: a second stand-in on the port
    // of the first does not listen and says why, and every request still reaches the first; so
    // for a port held by another program. The tool says so and ends with status 1.
    void busyPortIsRefused() {
        // The port of the server that init() started, which keeps listening through the whole
        // test.
        const int port = server->port();
        StandIn::Server second(port);
        QVERIFY(!second.isListening());
        QCOMPARE(second.listenError(), QStringLiteral("the port is already in use"));
        // The failed attempt must leave no mark on the server that holds the port.
        QVERIFY(server->listenError().isEmpty());
        for (int i = 0; i < 8; ++i) {
            // A fresh connection each time: the kernel would spread them over sharing listeners.
            Http::Session fresh(QStringLiteral("t"), 5, 10);
            QVERIFY(fresh.send(get("/usage")).ok());
        }
        // If two listeners shared the port evenly, all eight connections would reach the first
        // with a chance of 1 in 256, so sharing would hardly go unnoticed.
        QCOMPARE(server->count("/usage"), 8);

        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        StandIn::Server third(int(other.serverPort()));
        QVERIFY(!third.isListening());
        QCOMPARE(third.listenError(), QStringLiteral("the port is already in use"));

        QProcess tool;
        // The tool is run from the build tree, so SHUOJIAN_BUILD_DIR has to be set for this test.
        tool.start(qEnvironmentVariable("SHUOJIAN_BUILD_DIR") + QStringLiteral("/tools/shuojian-standin"),
                   {QStringLiteral("--port"), QString::number(port)});
        // Waits with the event loop running, for at most 10 s; a tool that went on serving would
        // fail here.
        QVERIFY(TestSupport::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("shuojian-standin: cannot listen on 127.0.0.1:%1: the port is already in use").arg(port)),
                 qPrintable(err));
        // The message also names the variable SHUOJIAN_STANDIN_PORT, so the user sees it where the
        // failure is reported.
        QVERIFY(err.contains(QLatin1String("SHUOJIAN_STANDIN_PORT")));
        // The complaint belongs on standard error; a caller that reads standard output gets
        // nothing.
        QVERIFY(tool.readAllStandardOutput().isEmpty());
    }
};

// No window is needed here, so the macro with the plain core application is enough; it sets up the
// sandbox that the upload test writes its file into.
SHUOJIAN_TEST_MAIN(HttpStandInTest)
#include "test_http_standin.moc"
