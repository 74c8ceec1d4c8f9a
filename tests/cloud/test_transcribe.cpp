// /transcribe against the stand-in service: the headers and when each applies, the log line, the
// timing record (pending on success, filed at once on failure), every reply class, the speculative
// request, and the local caption excerpt.
#include "tests/support/LogCapture.h"
#include "common/MicLog.h"
#include "cloud/Cloud.h"
#include "cloud/LocalText.h"
#include "cloud/NetTiming.h"
#include "cloud/Transcribe.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"
#include "vocabulary/MyTerms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

using Cloud::CloudError;
using StandIn::Reply;

namespace {

// Reads the timing file back as one JSON object per line. A file that can't be opened gives an
// empty list, so "nothing filed" and "no file yet" look the same to callers; they check the size
// before they index.
QList<QJsonObject> timingLines(NetTiming& timing)
{
    // The read comes after sync() has returned, since callers look for a record straight after the
    // request that made it.
    timing.sync();
    QFile f(timing.file());
    QList<QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Text that ends in a newline splits into one extra, empty piece; "{..}\n" gives two pieces
    // and one record. Skipping it keeps the list size equal to the number of records, which the
    // tests compare exactly.
    for (const QByteArray& l : f.readAll().split('\n'))
        if (!l.isEmpty())
            out << QJsonDocument::fromJson(l).object();
    return out;
}

// Writes the same 4096 bytes to the same path on each call, replacing what was there. The content
// is not real audio; headers() compares the uploaded body with it and replies() expects its size
// in audio_bytes, so a change here must be made there too.
QString audioFile()
{
    const QString path = TestSupport::sandboxRoot() + QStringLiteral("/take.m4a");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The bytes are flushed and the file closed by the QFile destructor on return, before the
    // caller opens the path to upload it.
    f.write(QByteArray(4096, 'm'));
    return path;
}

// Gives an address that refuses connections: listen() without a port lets the system pick a free
// one, and the server closes when the function returns.
QString closedBase()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    // The port is read while the server still listens, because QTcpServer reports 0 once it is
    // closed.
    return QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort());
}

// Both literals must parse, since the results are dereferenced at once. The spelling 2e0 is
// deliberate input: headers() expects it back unchanged in X-Segs, so 2 or 2.0 would weaken that
// test.
std::vector<SegResult> twoSegs()
{
    return {*SegResult::parse("{\"t\":\"甲\",\"s\":1.5,\"g\":\"a/1\"}"), *SegResult::parse("{\"t\":\"乙\",\"s\":2e0,\"g\":\"b\"}")};
}

// A request with the defaults the tests vary from; style and terms as the settings and the
// vocabulary hold them when it is sent, as a dictation builds them.
struct Call : Cloud::TranscribeRequest {
    // Leaves style, terms and file to run(). The id is 20 characters long so that shortening
    // shows: the log line carries it whole, while the timing record holds its first eight,
    // 01234567.
    Call()
    {
        multiline = QStringLiteral("1");
        script = QStringLiteral("hant");
        recId = QStringLiteral("0123456789abcdef0123");
    }

    // Fills style, terms and file at send time, overwriting whatever a test put there. A style or
    // term must therefore be changed through the settings. Terms also depend on script, so a test
    // that changes script changes them as well.
    Cloud::Outcome<Cloud::TranscribeResult> run(CloudClient& client, const Defaults& settings) const
    {
        // Works on a copy, so one Call can be sent several times with small changes between, as
        // lastReplyHolder() does. Copying to the base type loses nothing, as Call adds no data
        // members.
        Cloud::TranscribeRequest q = *this;
        q.style = currentStyle(settings);
        q.terms = currentTerms(settings, script);
        q.file = audioFile();
        return Cloud::transcribe(client, q);
    }
};

// Builds the bare request for transcribeSpeculative(). It leaves speculative, segmented and recId
// at their defaults, yet speculative() expects X-Spec, X-Segs and a record id on the wire; those
// must come from the function under test.
Cloud::TranscribeRequest speculativeRequest(const std::optional<std::vector<SegResult>>& segs, bool tailSilent,
                                            const std::optional<QString>& local)
{
    Cloud::TranscribeRequest q;
    q.file = audioFile();
    q.script = QStringLiteral("hant");
    q.segs = segs;
    q.tailSilent = tailSilent;
    q.local = local;
    return q;
}

}  // namespace

class TranscribeTest : public QObject {
    Q_OBJECT

    TestSettings settings;

    // Owns the service; server points into it and is valid just between initTestCase() and
    // cleanupTestCase().
    std::unique_ptr<CloudTestService> cloud;
    StandIn::Server* server = nullptr;
    LogTail log;

    CloudClient& client() { return cloud->client(); }
    NetTiming& timing() { return cloud->client().timing(); }
    // Copies the newest /transcribe request. With none recorded it returns an empty one, so the
    // header checks that follow fail with a message instead of reading past an empty list.
    StandIn::RecordedRequest lastRequest()
    {
        const auto reqs = server->requests("/transcribe");
        return reqs.empty() ? StandIn::RecordedRequest{} : reqs.back();
    }
    // Keeps the names in the order and spelling received, lower-casing them just for the
    // comparison. Headers the HTTP layer adds itself, such as Host, drop out, so headers() can
    // compare the complete list as one string.
    static std::vector<QByteArray> ourHeaders(const StandIn::RecordedRequest& r)
    {
        std::vector<QByteArray> out;
        for (const QByteArray& n : r.headerNames())
            if (n.toLower().startsWith("x-") || n.toLower() == "content-type")
                out.push_back(n);
        return out;
    }

private slots:
    void initTestCase()
    {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
        QVERIFY(server->isListening());
        // Done before the first test because the header rows expect X-Device-Id at the head of the
        // list.
        cloud->resolveDeviceId();
        log.take();
    }
    void cleanupTestCase()
    {
        // Cleared first, so the pointer does not outlive the service it points into.
        server = nullptr;
        cloud.reset();
    }
    // Also runs between data rows. Without it the formal style and the manual term that the
    // "everything" row of headers() saves would still apply to the rows after it.
    void init()
    {
        cloud->reset();
        // Answers requests for which a test has queued nothing; headers() and the stop snapshot
        // test rely on it for their successes.
        server->setDefault("/transcribe", Reply::json(200, "{\"text\":\"好\"}"));
        timing().setStopUptime(std::nullopt);
        settings.remove("style");
        MyTerms::saveList(settings, MyTerms::kManualKey, {});
        MyTerms::saveList(settings, MyTerms::kTermsKey, {});
        // Comes last, so that lines written while resetting are not counted by tests that expect
        // exactly one line.
        log.take();
    }

    // The names column is the full list in sending order, so a missing, extra or moved header
    // fails the row. base holds the five headers common to the rows; X-Style is among them because
    // an unset style is still sent, as "normal".
    void headers_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("names");
        const QString base = "X-Device-Id,Content-Type,X-Multiline,X-Style,X-Script,";
        QTest::newRow("plain") << 0 << base + "X-Rec-Id,X-Attempt";
        QTest::newRow("everything") << 1
                                    << base + "X-Output-Lang,X-Terms,X-Rec-Id,X-Segs,X-Tail-Silent,X-Spec,X-Local,X-Attempt,X-Prev-Err";
        // This row sets tailSilent as well: without a segment list, neither X-Segs nor
        // X-Tail-Silent goes out.
        QTest::newRow("segmented without segs") << 2 << base + "X-Rec-Id,X-Attempt";
        QTest::newRow("segs but not segmented") << 3 << base + "X-Rec-Id,X-Attempt";
        QTest::newRow("empty local, en drops CJK terms") << 4 << base + "X-Rec-Id,X-Attempt";
        // An empty list is not the same as no list: it is sent as "[]" together with
        // X-Tail-Silent, which is 0 here.
        QTest::newRow("segmented with an empty list") << 5 << base + "X-Rec-Id,X-Segs,X-Tail-Silent,X-Attempt";
    }
    void headers()
    {
        QFETCH(int, row);
        QFETCH(QString, names);
        Call c;
        switch (row) {
        case 1:
            settings.set("style", QStringLiteral("formal"));
            MyTerms::saveList(settings, MyTerms::kManualKey, {QStringLiteral("說箋")});
            c.outLang = QStringLiteral("en");
            c.segmented = true;
            c.segs = twoSegs();
            c.tailSilent = true;
            c.speculative = true;
            // The excerpt is already base64 and goes into the header as it is; the check below
            // decodes it once and gets the caption back.
            c.local = LocalText::excerpt(QStringLiteral("你好"));
            c.attempt = 2;
            c.prevErr = QStringLiteral("URLError-1001");
            break;
        case 2: c.segmented = true; c.tailSilent = true; break;
        case 3: c.segs = twoSegs(); break;
        case 4:
            // The saved term is written in Chinese characters alone, so with script "en" nothing
            // is left to send and X-Terms is absent.
            MyTerms::saveList(settings, MyTerms::kManualKey, {QStringLiteral("說箋")});
            c.script = QStringLiteral("en");
            // This sets the optional to an empty string, which differs from leaving it unset;
            // X-Local must be missing in both cases.
            c.local = QString();
            break;
        case 5: c.segmented = true; c.segs = std::vector<SegResult>{}; break;
        default: break;
        }
        QVERIFY(c.run(client(), settings).ok());
        const auto req = lastRequest();
        QStringList got;
        for (const QByteArray& n : ourHeaders(req))
            got << QString::fromLatin1(n);
        QCOMPARE(got.join(','), names);
        QCOMPARE(req.header("Content-Type").value_or(""), QByteArray("audio/m4a"));
        QCOMPARE(req.header("X-Multiline").value_or(""), QByteArray("1"));
        QCOMPARE(req.header("X-Rec-Id").value_or(""), QByteArray("0123456789abcdef0123"));
        // The body is the file itself, byte for byte, with no multipart wrapping around it.
        QCOMPARE(req.body, QByteArray(4096, 'm'));
        if (row == 0)
            QCOMPARE(req.header("X-Style").value_or(""), QByteArray("normal"));
        if (row == 1) {
            QCOMPARE(req.header("X-Style").value_or(""), QByteArray("formal"));
            QCOMPARE(req.header("X-Output-Lang").value_or(""), QByteArray("en"));
            // The expected value comes from the same helper that vocabulary code offers, so this
            // checks that the value reaches the wire unchanged, not how it is built.
            QCOMPARE(req.header("X-Terms").value_or(""), MyTerms::headerValue(settings, "hant")->toLatin1());
            // Compared as text, not as parsed JSON, because the number must keep its original
            // spelling: 2e0 may not turn into 2.
            QCOMPARE(QByteArray::fromBase64(req.header("X-Segs").value_or("")),
                     QStringLiteral("[{\"t\":\"甲\",\"s\":1.5,\"g\":\"a/1\"},{\"t\":\"乙\",\"s\":2e0,\"g\":\"b\"}]").toUtf8());
            QCOMPARE(req.header("X-Tail-Silent").value_or(""), QByteArray("1"));
            QCOMPARE(req.header("X-Spec").value_or(""), QByteArray("1"));
            QCOMPARE(QByteArray::fromBase64(req.header("X-Local").value_or("")), QStringLiteral("你好").toUtf8());
            QCOMPARE(req.header("X-Attempt").value_or(""), QByteArray("2"));
            QCOMPARE(req.header("X-Prev-Err").value_or(""), QByteArray("URLError-1001"));
        }
        if (row == 5) {
            QCOMPARE(QByteArray::fromBase64(req.header("X-Segs").value_or("")), QByteArray("[]"));
            QCOMPARE(req.header("X-Tail-Silent").value_or(""), QByteArray("0"));
        }
    }

    // The outcome column picks which error replies() expects and reason is the text that closes
    // the log line. A 200 needs an object with a string "text"; a 409 is a segments retry whatever
    // its body says; other statuses keep their number in the error.
    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");  // ok, badReply, segmentsRetry, http
        QTest::addColumn<QString>("reason");   // after " 錯誤=", empty for none
        QTest::newRow("200") << 200 << QByteArray("{\"text\":\"你好，世界\"}") << "ok" << "";
        QTest::newRow("200 without text") << 200 << QByteArray("{\"txt\":\"x\"}") << "badReply" << "回應解析失敗";
        QTest::newRow("200 text of wrong type") << 200 << QByteArray("{\"text\":5}") << "badReply" << "回應解析失敗";
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << "badReply" << "回應解析失敗";
        QTest::newRow("200 array") << 200 << QByteArray("[{\"text\":\"x\"}]") << "badReply" << "回應解析失敗";
        QTest::newRow("409 empty") << 409 << QByteArray() << "segmentsRetry" << "segments_retry";
        QTest::newRow("409 with code") << 409 << QByteArray("{\"error\":\"seg_missing\"}") << "segmentsRetry" << "seg_missing";
        // An empty code counts as no code, so the log falls back to segments_retry just as for an
        // empty body. Other statuses have no such fallback: "500 not JSON" logs no reason.
        QTest::newRow("409 empty code") << 409 << QByteArray("{\"error\":\"\"}") << "segmentsRetry" << "segments_retry";
        QTest::newRow("500 not JSON") << 500 << QByteArray("oops") << "http" << "";
        QTest::newRow("503 with code") << 503 << QByteArray("{\"error\":\"busy\"}") << "http" << "busy";
        // After C++ unescaping the body holds a JSON \n, which decodes to a real line break. It
        // must be logged as "?", or one request would take up two log lines.
        QTest::newRow("code with a line break") << 400 << QByteArray("{\"error\":\"a\\nb\"}") << "http" << "a?b";
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, reason);
        server->enqueue("/transcribe", Reply::json(status, body));
        const auto r = Call().run(client(), settings);
        QCOMPARE(r.ok(), outcome == "ok");
        if (outcome == "ok") {
            QCOMPARE(r.value().text, QStringLiteral("你好，世界"));
            QVERIFY(!r.value().receipt);
            QVERIFY(!r.value().reply);
        } else if (outcome == "badReply") {
            QVERIFY(*r.error().cloud() == CloudError::badReply());
        } else if (outcome == "segmentsRetry") {
            QVERIFY(*r.error().cloud() == CloudError::segmentsRetry());
        } else {
            QVERIFY(*r.error().cloud() == CloudError::http(status));
        }

        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        // The size is in bytes of the raw body, not characters. For the "200" row that is 9 + 5 ×
        // 3 + 2 = 26 bytes, while out_chars further down is 5.
        QString pattern = QStringLiteral("^雲端：POST /transcribe 請求#0123456789abcdef0123 第1次 耗時=\\d+毫秒 狀態=%1 回應=%2位元組")
                              .arg(status)
                              .arg(body.size());
        // Escaped because a reason may hold pattern characters: in "a?b" a bare ? would make the a
        // optional. When the reason is empty, the closing $ also proves that nothing follows the
        // size.
        if (!reason.isEmpty())
            pattern += QStringLiteral(" 錯誤=") + QRegularExpression::escape(reason);
        QVERIFY2(QRegularExpression(pattern + "$").match(lines[0]).hasMatch(), qPrintable(lines[0]));

        // Success waits in the pending slot; failures are filed at once with their /trace post.
        const QList<QJsonObject> filed = timingLines(timing());
        if (outcome == "ok") {
            QVERIFY(filed.isEmpty());
            // Files the waiting record now; until then the file must hold nothing for a successful
            // request.
            timing().flushPending();
            const QList<QJsonObject> after = timingLines(timing());
            QCOMPARE(after.size(), 1);
            QCOMPARE(after[0].value("ok").toBool(), true);
            QCOMPARE(after[0].value("http").toInt(), 200);
            QCOMPARE(after[0].value("out_chars").toInt(), 5);
            QVERIFY(!after[0].contains("err"));
        } else {
            QCOMPARE(filed.size(), 1);
            const QJsonObject rec = filed[0];
            QCOMPARE(rec.value("kind").toString(), QStringLiteral("t"));
            QCOMPARE(rec.value("rid").toString(), QStringLiteral("01234567"));
            QCOMPARE(rec.value("http").toInt(), status);
            QCOMPARE(rec.value("ok").toBool(), false);
            QCOMPARE(rec.value("out_chars").toInt(), -1);
            // A bad reply arrived with status 200, so http stays 200 and err is what tells it from
            // a success: "parse" here, "http503" for a 503.
            QCOMPARE(rec.value("err").toString(), outcome == "badReply" ? QStringLiteral("parse") : QStringLiteral("http%1").arg(status));
            QCOMPARE(rec.value("audio_bytes").toInt(), 4096);
            // The post is sent apart from the request under test, so the test waits for it to
            // arrive instead of looking once.
            QVERIFY(server->waitForRequests("/trace", 1));
        }
    }

    // The list holds names and values in turn, and an empty shown means that the log line has no
    // trace field.
    void traceIdentifier_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QList<QByteArray>{} << "";
        // cf-ray is sent first and still loses, so the choice follows a fixed preference and not
        // the order in the reply. The name is also matched without regard to case.
        QTest::newRow("request id before cf-ray") << QList<QByteArray>{"cf-ray", "ray1", "X-Request-Id", "req-7"} << "req-7";
        QTest::newRow("cloud trace context") << QList<QByteArray>{"x-cloud-trace-context", "abc/1;o=1"} << "abc/1;o=1";
        QTest::newRow("cf-ray alone") << QList<QByteArray>{"cf-ray", "8f0e"} << "8f0e";
        QTest::newRow("60 characters cut to 48") << QList<QByteArray>{"x-request-id", QByteArray(60, 'r')} << QString(48, 'r');
        // The hex escape ends before z, which is no hex digit, so the value holds a tab and a 0x01
        // byte; each becomes one "?".
        QTest::newRow("control characters replaced") << QList<QByteArray>{"x-request-id", "a\tb\x01z"} << "a?b?z";
        // Log fields are separated by spaces, so a space inside the value becomes "_" to keep it a
        // single field.
        QTest::newRow("spaces stay inside one token") << QList<QByteArray>{"x-request-id", "a b c"} << "a_b_c";
        QTest::newRow("empty is left out") << QList<QByteArray>{"x-request-id", ""} << "";
    }
    void traceIdentifier()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, shown);
        Reply reply = Reply::json(500, "");
        // Steps over pairs; the bound i + 1 keeps a name without a value from reading past the
        // end.
        for (int i = 0; i + 1 < headers.size(); i += 2)
            reply.header(headers[i], headers[i + 1]);
        server->enqueue("/transcribe", reply);
        QVERIFY(!Call().run(client(), settings).ok());
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        // The reply body is empty, so a line ending right after the size of 0 shows that no trace
        // field was added.
        if (shown.isEmpty())
            QVERIFY2(lines[0].endsWith(QStringLiteral("回應=0位元組")), qPrintable(lines[0]));
        else
            QVERIFY2(lines[0].endsWith(QStringLiteral("回應=0位元組 追蹤=") + shown), qPrintable(lines[0]));
    }

    // Both rows fail below HTTP and share the class "io" in the timing record; the URL error code
    // tells a refused connection (-1004) from one that was lost (-1005).
    void transportFailure_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("errClass");
        QTest::newRow("nobody listens") << 0 << qint64(-1004) << "io";
        QTest::newRow("closes mid-reply") << 1 << qint64(-1005) << "io";
    }
    void transportFailure()
    {
        QFETCH(int, mode);
        QFETCH(qint64, code);
        QFETCH(QString, errClass);
        std::unique_ptr<CloudClient> other;
        if (mode == 0) {
            // A second client is needed because the shared one is tied to the running server.
            other = cloud->clientAt(closedBase());
        } else {
            Reply r = Reply::json(200, "{\"text\":\"abcdefghijklmnop\"}");
            // Far shorter than the reply, so the connection ends before the text is complete.
            r.closeAfterBytes = 4;
            server->enqueue("/transcribe", r);
        }
        const auto r = Call().run(other ? *other : client(), settings);
        QVERIFY(!r.ok());
        QVERIFY(r.error().isURLError());
        QCOMPARE(r.error().platform()->code, code);
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^雲端：POST /transcribe 請求#0123456789abcdef0123 第1次 耗時=\\d+毫秒 錯誤=NSURLErrorDomain %1 .+$").arg(code))
                     .match(lines[0]).hasMatch(), qPrintable(lines[0]));
        // No complete HTTP reply came in, so the line names an error in place of a status, and the
        // record filed below has http 0.
        QVERIFY(!lines[0].contains(QStringLiteral("狀態=")));
        other.reset();  // its timing record is in the file once it is gone
        const QList<QJsonObject> filed = timingLines(timing());
        QCOMPARE(filed.size(), 1);
        QCOMPARE(filed[0].value("http").toInt(), 0);
        QCOMPARE(filed[0].value("err").toString(), errClass);
    }

    void stopSnapshotOnlyForTheFirstFreshAttempt()
    {
        // Sends one request and returns pre_ms from its timing record. -1 is the record's own
        // value for "no snapshot"; -2 (request failed) and -3 (nothing filed) are distinct so that
        // a broken run can't pass for it. The Call is taken by value, so the callers' objects stay
        // as they are.
        auto preMs = [&](Call c) {
            // The order matters: a record still pending from the previous request has to be filed
            // before the clearing, or it could turn up among this request's results.
            timing().flushPending();
            timing().clearAll();
            timing().sync();
            if (!c.run(client(), settings).ok())
                return -2;
            timing().flushPending();
            const QList<QJsonObject> l = timingLines(timing());
            return l.isEmpty() ? -3 : l.last().value("pre_ms").toInt();
        };
        // Set once for the four calls below, whose order is part of the test. Half a second back
        // means pre_ms must be at least 500; the bound of 5000 leaves room for a slow machine.
        timing().setStopUptime(Clock::uptime() - 0.5);
        Call second;
        second.attempt = 2;
        second.fresh = true;
        QCOMPARE(preMs(second), -1);  // a retry takes nothing and leaves the snapshot
        Call speculativeCall;
        speculativeCall.fresh = true;
        speculativeCall.speculative = true;
        // A speculative request must not use up the snapshot either; the fresh first attempt that
        // follows still has to find it.
        QCOMPARE(preMs(speculativeCall), -1);
        Call first;
        first.fresh = true;
        const int pre = preMs(first);
        QVERIFY2(pre >= 500 && pre < 5000, qPrintable(QString::number(pre)));
        QCOMPARE(preMs(first), -1);  // taken: a second fresh first attempt finds none
    }

    void lastReplyHolder()
    {
        // A recognisable value put into the holder so that each step can tell "emptied" from "left
        // alone".
        const Tr::Response marker{QStringLiteral("old"), true, {}, {}, {}, {}, true};
        TrLast last;
        // No output language: the kept reply is none, and a final request empties the holder.
        last.set(marker);
        // The reply names an output language but the request asked for none, and the request
        // decides: the reply is not kept.
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"x\",\"out_lang\":\"en\"}"));
        Call plain;
        plain.lastReply = &last;
        auto r = plain.run(client(), settings);
        QVERIFY(r.ok());
        QVERIFY(!r.value().reply);
        QVERIFY(!last.get());

        // With an output language and translation members: kept and stored.
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"hi\",\"translated\":true,\"out_lang\":\"en\",\"source_text\":\"嗨\"}"));
        Call c;
        c.outLang = QStringLiteral("en");
        c.lastReply = &last;
        r = c.run(client(), settings);
        QVERIFY(r.ok());
        QVERIFY(r.value().reply);
        QCOMPARE(r.value().reply->sourceText.value_or(""), QStringLiteral("嗨"));
        QCOMPARE(last.get(), r.value().reply);

        // Output language but a reply without translation members: none kept.
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"hi\"}"));
        // The holder still has the reply stored by the step before, so finding it empty shows that
        // a final success without translation members clears old content.
        r = c.run(client(), settings);
        QVERIFY(r.ok());
        QVERIFY(!r.value().reply);
        QVERIFY(!last.get());

        // A failed request leaves the holder alone.
        last.set(marker);
        server->enqueue("/transcribe", Reply::json(500, "{}"));
        r = c.run(client(), settings);
        QVERIFY(!r.ok());
        QCOMPARE(last.get(), std::optional<Tr::Response>(marker));

        // A speculative request leaves the holder alone.
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"hi\",\"translated\":true,\"spec\":\"r1\"}"));
        // c still has an output language and a holder, and the reply says it is translated. A
        // final request would store it; the speculative flag is what stops that.
        c.speculative = true;
        r = c.run(client(), settings);
        QVERIFY(r.ok());
        QCOMPARE(r.value().receipt.value_or(""), QStringLiteral("r1"));
        QCOMPARE(last.get(), std::optional<Tr::Response>(marker));
    }

    // A speculative result counts just when its receipt is a non-empty string; text alone is not
    // enough, even with status 200.
    void speculative_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("result");
        QTest::newRow("with receipt") << 200 << QByteArray("{\"text\":\"先\",\"spec\":\"rc-9\"}") << true;
        QTest::newRow("no receipt") << 200 << QByteArray("{\"text\":\"先\"}") << false;
        QTest::newRow("empty receipt") << 200 << QByteArray("{\"text\":\"先\",\"spec\":\"\"}") << false;
        QTest::newRow("receipt not a string") << 200 << QByteArray("{\"text\":\"先\",\"spec\":5}") << false;
        QTest::newRow("server error: no retry") << 503 << QByteArray() << false;
    }
    void speculative()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, result);
        server->enqueue("/transcribe", Reply::json(status, body));
        // A second, valid reply lies ready, so a retry after the first would succeed and show up
        // both as a result and as a count of 2.
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"second\",\"spec\":\"x\"}"));
        const Tr::Response marker{QStringLiteral("old"), false, {}, {}, {}, {}, false};
        TrLast last;
        last.set(marker);
        // The local text is handed over already encoded and must appear in X-Local unchanged,
        // without a second encoding.
        Cloud::TranscribeRequest q = speculativeRequest(twoSegs(), true, QStringLiteral("bG9jYWw="));
        q.lastReply = &last;
        // Returns an optional instead of an error, so a failed request and a reply without a
        // usable receipt look the same to the caller.
        const auto r = Cloud::transcribeSpeculative(client(), q);
        QCOMPARE(r.has_value(), result);
        if (result) {
            QCOMPARE(r->text, QStringLiteral("先"));
            QCOMPARE(r->receipt.value_or(""), QStringLiteral("rc-9"));
        }
        QCOMPARE(server->count("/transcribe"), 1);
        QCOMPARE(last.get(), std::optional<Tr::Response>(marker));
        const auto req = lastRequest();
        // The request carried no id, so one of eight hex digits is made up on the way.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(QString::fromLatin1(req.header("X-Rec-Id").value_or(""))).hasMatch());
        QCOMPARE(req.header("X-Spec").value_or(""), QByteArray("1"));
        QCOMPARE(req.header("X-Attempt").value_or(""), QByteArray("1"));
        QCOMPARE(req.header("X-Tail-Silent").value_or(""), QByteArray("1"));
        QCOMPARE(req.header("X-Local").value_or(""), QByteArray("bG9jYWw="));
        QVERIFY(req.header("X-Segs").has_value());
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        // The 2 in the label is the number of segments from twoSegs().
        QVERIFY2(lines[0].startsWith(QStringLiteral("雲端：POST /transcribe（先算）（尾巴＋2段） 請求#")), qPrintable(lines[0]));
    }

    void speculativeWithoutSegments()
    {
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"a\",\"spec\":\"r\"}"));
        // Here an empty list counts as no segments: X-Segs is left out, and X-Tail-Silent too
        // although tailSilent is true. A plain segmented request differs and sends "[]", as the
        // last row of headers() shows.
        QVERIFY(Cloud::transcribeSpeculative(client(), speculativeRequest(std::vector<SegResult>{}, true, std::nullopt)));
        const auto req = lastRequest();
        QVERIFY(!req.header("X-Segs").has_value());
        QVERIFY(!req.header("X-Tail-Silent").has_value());
        QVERIFY(!req.header("X-Local").has_value());
        QVERIFY(log.take().value(0).startsWith(QStringLiteral("雲端：POST /transcribe（先算） 請求#")));
        QCOMPARE(Cloud::speculativeLabel(3), QStringLiteral("/transcribe（先算）（尾巴＋3段）"));

        // The stop is requested before the call, so the check has to happen before anything is
        // sent.
        std::stop_source cancelled;
        cancelled.request_stop();
        QVERIFY(!Cloud::transcribeSpeculative(client(), speculativeRequest(std::nullopt, false, std::nullopt), cancelled.get_token()));
        QCOMPARE(server->count("/transcribe"), 1);  // no request once cancelled
    }

    // ---- local caption text ----

    void localExcerpt()
    {
        // 2000 characters, running through 500 different ones from U+4E00, so that cutting in the
        // wrong place changes the result.
        QString caption;
        for (int i = 0; i < 2000; ++i)
            caption += QChar(0x4E00 + i % 500);
        // The limit is 1500 characters, not bytes: 1500 × 3 = 4500 bytes of UTF-8, or 6000
        // characters of base64.
        QCOMPARE(LocalText::excerpt(caption), QString::fromLatin1(caption.left(1500).toUtf8().toBase64()));
        QCOMPARE(LocalText::excerpt(QStringLiteral("short")), QStringLiteral("c2hvcnQ="));
        QCOMPARE(LocalText::excerpt(QString()), QString());
        // Characters are user-perceived: an emoji (two UTF-16 units) is never split.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        // 1499 letters and two emoji are 1501 perceived characters but 1503 UTF-16 units. The
        // excerpt keeps the letters and one emoji, 1501 units; a cut at 1500 units would leave
        // half a surrogate pair.
        QString mixed = QString(1499, QLatin1Char('a')) + emoji + emoji;
        QCOMPARE(QByteArray::fromBase64(LocalText::excerpt(mixed).toLatin1()), (QString(1499, 'a') + emoji).toUtf8());
        // The excerpt travels as a header value, which must stay on one line however long it is.
        QVERIFY(!LocalText::excerpt(caption).contains(QLatin1Char('\n')));
    }

    // An unknown reason and a blank one share a single fallback label, so a new reason needs its
    // own entry to be told apart.
    void kindLabels_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("label");
        QTest::newRow("flag_off") << "flag_off" << "（旗標關）";
        QTest::newRow("empty") << "empty" << "（沒出字）";
        QTest::newRow("seg_switch_off") << "seg_switch_off" << "（分段不帶）";
        QTest::newRow("unknown") << "whatever" << "（其他）";
        QTest::newRow("blank") << "" << "（其他）";
    }
    void kindLabels()
    {
        QFETCH(QString, reason);
        QFETCH(QString, label);
        QCOMPARE(LocalText::kindLabel(reason), label);
    }
};

SHUOJIAN_TEST_MAIN(TranscribeTest)
#include "test_transcribe.moc"
