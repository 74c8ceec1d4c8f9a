// /segment and /commit against the stand-in service, and the segment uploader over the real
// transport: ordered uploads, the retry, and every way a bad service makes it give up.
#include "tests/support/LogCapture.h"
#include "common/MicLog.h"
#include "cloud/Cloud.h"
#include "cloud/NetTiming.h"
#include "cloud/SegmentRequests.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

using Cloud::CloudError;
using StandIn::Reply;

namespace {

// Syncs first, so that a record still waiting to be written is in the file before it is read. A
// missing file, or one with no text in it, gives an empty object, and the field checks on it then
// fail.
QJsonObject lastTimingLine(NetTiming& timing)
{
    timing.sync();
    QFile f(timing.file());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Walks backwards because a file that ends in a newline splits into a last element that is
    // empty. The newest record is the last line with something in it.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->isEmpty())
            return QJsonDocument::fromJson(*it).object();
    return {};
}

// The counter gives each call its own path, so two segments in one test can't overwrite each
// other. The 3000 default bytes are what uploadOutcomes expects back as the request body and as
// audio_bytes.
QString segmentFile(const QByteArray& bytes = QByteArray(3000, 'a'))
{
    static int n = 0;
    const QString path = TestSupport::sandboxRoot() + QStringLiteral("/segment-%1.m4a").arg(++n);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A loopback address where nothing listens.
QString closedBase()
{
    // With no port given, the system picks a free one. The server is destroyed on return, which
    // closes that port again, so a connection to the returned address is refused.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort());
}

// Keeps the spelling and order in which the headers arrived, so a comparison with a fixed list
// checks both. Headers that the HTTP stack adds by itself, such as Host, are filtered out and
// can't upset it.
std::vector<QByteArray> ourHeaders(const StandIn::RecordedRequest& r)
{
    std::vector<QByteArray> out;
    for (const QByteArray& n : r.headerNames())
        if (n.toLower().startsWith("x-") || n.toLower() == "content-type")
            out.push_back(n);
    return out;
}

}  // namespace

class SegmentRequestsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CloudTestService> cloud;
    // Belongs to cloud and is only borrowed here. cleanupTestCase clears it before it destroys the
    // owner.
    StandIn::Server* server = nullptr;
    LogTail log;

    CloudClient& client() { return cloud->client(); }
    NetTiming& timing() { return cloud->client().timing(); }

private slots:
    void initTestCase()
    {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
        QVERIFY(server->isListening());
        cloud->resolveDeviceId();  // logged once, before the lines under test
        log.take();
    }
    void cleanupTestCase()
    {
        server = nullptr;
        cloud.reset();
    }
    // Qt Test runs this before each data row as well as before each plain test. The exact request
    // and line counts below rely on no request, queued reply or log line being left from the row
    // before.
    void init()
    {
        cloud->reset();
        log.take();
    }

    void uploadOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expect");  // ok, badReply, notEnabled, http
        QTest::addColumn<QString>("err");
        QTest::newRow("200 readable") << 200 << QByteArray("{\"t\":\"你好嗎\",\"s\":1.25,\"g\":\"a/b\"}") << "ok" << "";
        // The number must be a bare JSON number: in quotes it fails as a parse error even though
        // the status is 200.
        QTest::newRow("200 without numeric s") << 200 << QByteArray("{\"t\":\"x\",\"g\":\"y\",\"s\":\"1\"}") << "badReply" << "parse";
        QTest::newRow("200 junk") << 200 << QByteArray("\x01\x02garbage") << "badReply" << "parse";
        QTest::newRow("200 wrong types") << 200 << QByteArray("{\"t\":[1],\"s\":1,\"g\":null}") << "badReply" << "parse";
        QTest::newRow("404") << 404 << QByteArray("{\"error\":\"no\"}") << "notEnabled" << "http404";
        // The body would parse, so this row shows that the status alone decides: a success is
        // exactly 200.
        QTest::newRow("201 is not success") << 201 << QByteArray("{\"t\":\"x\",\"s\":1,\"g\":\"y\"}") << "http" << "http201";
        QTest::newRow("503") << 503 << QByteArray() << "http" << "http503";
    }
    void uploadOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expect);
        QFETCH(QString, err);
        server->enqueue("/segment", Reply::json(status, body));
        const QString file = segmentFile();
        const auto r = Cloud::uploadSegment(client(), file, QStringLiteral("hans"));

        if (expect == "ok") {
            QVERIFY(r.ok());
            QCOMPARE(r.value().t, QStringLiteral("你好嗎"));
            QCOMPARE(r.value().sRaw, QStringLiteral("1.25"));
            QCOMPARE(r.value().g, QStringLiteral("a/b"));
        } else {
            QVERIFY(!r.ok());
            // cloud() is tested before it is dereferenced because a ServiceError can also hold a
            // platform error, as transportErrorIsReturnedUnchanged shows.
            const Cloud::ServiceError& e = r.error();
            if (expect == "badReply")
                QVERIFY(e.cloud() && *e.cloud() == CloudError::badReply());
            else if (expect == "notEnabled")
                QVERIFY(isSegNotEnabled(e));
            else
                QVERIFY(e.cloud() && *e.cloud() == CloudError::http(status));
        }
        QVERIFY(QFile::exists(file));  // the uploader deletes segment files, not the request

        // The request.
        QVERIFY(server->waitForRequests("/segment", 1));
        const auto req = server->requests("/segment").front();
        QCOMPARE(req.method, QByteArray("POST"));
        // Exactly these three, in this order. X-Script carries the script passed to uploadSegment,
        // here "hans".
        QCOMPARE(ourHeaders(req), (std::vector<QByteArray>{"X-Device-Id", "Content-Type", "X-Script"}));
        QCOMPARE(req.header("Content-Type").value_or(""), QByteArray("audio/m4a"));
        QCOMPARE(req.header("X-Script").value_or(""), QByteArray("hans"));
        QCOMPARE(req.header("X-Device-Id").value_or("").size(), 16);
        // The audio is the raw body, with no form encoding around it.
        QCOMPARE(req.body, QByteArray(3000, 'a'));

        // The log line.
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        // Captures the status, the reply length and the optional parse-error suffix. An HTTP error
        // has no suffix, since its status is already in the line.
        static const QRegularExpression re(
            QStringLiteral("^雲端：POST /segment 請求#seg\\d+ 第1次 耗時=\\d+毫秒 狀態=(\\d+) 回應=(\\d+)位元組( 錯誤=回應解析失敗)?$"));
        const auto m = re.match(lines[0]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(m.captured(1).toInt(), status);
        // The length is in bytes, not characters. The readable reply has 30 characters, but its
        // three Chinese ones take 3 bytes each in UTF-8, so the line says 36.
        QCOMPARE(m.captured(2).toInt(), int(body.size()));
        QCOMPARE(!m.captured(3).isEmpty(), err == "parse");

        // The timing record, filed at once.
        const QJsonObject rec = lastTimingLine(timing());
        QCOMPARE(rec.value("kind").toString(), QStringLiteral("s"));
        QCOMPARE(rec.value("attempt").toInt(), 1);
        QCOMPARE(rec.value("http").toInt(), status);
        QCOMPARE(rec.value("ok").toBool(), expect == "ok");
        QCOMPARE(rec.value("err").toString(), err);
        // Counts characters, unlike the log line: the three Chinese ones give 3. A call that
        // brought no text gives -1, which keeps it apart from an empty text.
        QCOMPARE(rec.value("out_chars").toInt(), expect == "ok" ? 3 : -1);
        QCOMPARE(rec.value("pre_ms").toInt(), -1);
        QCOMPARE(rec.value("ins_ms").toInt(), -1);
        QCOMPARE(rec.value("audio_bytes").toInt(), 3000);
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(rec.value("rid").toString()).hasMatch());
        // The timing record also goes to the service as a /trace request of its own. It is not
        // part of the upload call, so the test has to wait for it to arrive.
        QVERIFY(server->waitForRequests("/trace", 1));
        const QJsonObject trace = QJsonDocument::fromJson(server->requests("/trace").front().body).object();
        QCOMPARE(trace.value("outcome").toString(), QStringLiteral("net_timing"));
        QCOMPARE(trace.value("kind").toString(), QStringLiteral("s"));
        QVERIFY(!trace.contains("ts"));
    }

    // The number in the log goes on counting from earlier tests in the same process. Only the step
    // from one call to the next is therefore fixed, not the value itself.
    void logIdCountsAcrossCalls()
    {
        server->setDefault("/segment", Reply::json(200, "{\"t\":\"x\",\"s\":1,\"g\":\"\"}"));
        QVERIFY(Cloud::uploadSegment(client(), segmentFile(), "hant").ok());
        QVERIFY(Cloud::uploadSegment(client(), segmentFile(), "hant").ok());
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 2);
        static const QRegularExpression id(QStringLiteral("請求#seg(\\d+) "));
        const int a = id.match(lines[0]).captured(1).toInt();
        const int b = id.match(lines[1]).captured(1).toInt();
        // A line without the id would turn into 0 here, so this also proves that the pattern
        // matched.
        QVERIFY(a >= 1);
        QCOMPARE(b, a + 1);
        // Puts the default back to 404, so that a later test which queues nothing doesn't get this
        // 200.
        server->setDefault("/segment", Reply::json(404, ""));
    }

    // With nobody listening there is no HTTP status at all. The caller gets the platform error as
    // it is (-1004, cannot connect), the log line shows its domain and code in place of status and
    // length, and the timing record has http 0 and err "io".
    void transportErrorIsReturnedUnchanged()
    {
        auto other = cloud->clientAt(closedBase());
        const auto r = Cloud::uploadSegment(*other, segmentFile(), "hant");
        other.reset();  // its timing record is in the file once it is gone
        QVERIFY(!r.ok());
        QVERIFY(r.error().isURLError());
        QCOMPARE(r.error().platform()->code, qint64(-1004));
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^雲端：POST /segment 請求#seg\\d+ 第1次 耗時=\\d+毫秒 錯誤=NSURLErrorDomain -1004$"))
                     .match(lines[0]).hasMatch(), qPrintable(lines[0]));
        const QJsonObject rec = lastTimingLine(timing());
        QCOMPARE(rec.value("http").toInt(), 0);
        QCOMPARE(rec.value("ok").toBool(), false);
        QCOMPARE(rec.value("err").toString(), QStringLiteral("io"));
    }

    // A 200 or a 409 is final, while a 500 is tried once more. In the last row a 200 is still
    // queued after the two failures: a third attempt would fetch it and make the count 3 instead
    // of 2.
    void commitAttempts_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("attempts");
        QTest::newRow("200 ends") << QList<int>{200} << 1;
        QTest::newRow("409 ends") << QList<int>{409} << 1;
        QTest::newRow("500 then 200") << QList<int>{500, 200} << 2;
        QTest::newRow("500 twice gives up") << QList<int>{500, 500, 200} << 2;
    }
    void commitAttempts()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, attempts);
        for (int s : statuses)
            server->enqueue("/commit", Reply::json(s, "{}"));
        QElapsedTimer t;
        t.start();
        // Blocks until the last attempt is over and returns no result, so the time and the
        // recorded requests can be read straight afterwards.
        Cloud::commit(client(), QStringLiteral("rcpt/1"));
        const qint64 took = t.elapsed();
        const auto reqs = server->requests("/commit");
        QCOMPARE(int(reqs.size()), attempts);
        // The retry comes after a pause of at least 600 ms. Rows with a single attempt have no
        // such lower bound.
        if (attempts == 2)
            QVERIFY(took >= 600);
        for (const auto& r : reqs) {
            QCOMPARE(ourHeaders(r), (std::vector<QByteArray>{"X-Device-Id", "Content-Type"}));
            QCOMPARE(r.header("Content-Type").value_or(""), QByteArray("application/json"));
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value("spec").toString(), QStringLiteral("rcpt/1"));
        }
        const QStringList lines = log.take();
        QCOMPARE(lines.size(), attempts);
        // Each attempt has its own line with its own status: 500 then 200 gives attempt 1 with 500
        // and attempt 2 with 200. The id is a plain dash, since commits are not numbered as
        // segments are.
        for (int i = 0; i < attempts; ++i)
            QVERIFY2(QRegularExpression(QStringLiteral("^雲端：POST /commit 請求#- 第%1次 耗時=\\d+毫秒 狀態=%2$").arg(i + 1).arg(statuses[i]))
                         .match(lines[i]).hasMatch(), qPrintable(lines[i]));
        // Without the sync, a missing file could just mean that a record had not been written yet.
        timing().sync();
        QVERIFY(!QFile::exists(timing().file()));  // no timing record for /commit
    }

    // An unreachable service costs at least the same 600 ms as a retried 500, but leaves no line
    // in the log. uploadSegment differs here: it logs its transport error.
    void commitWithoutNetworkIsQuiet()
    {
        const auto other = cloud->clientAt(closedBase());
        QElapsedTimer t;
        t.start();
        Cloud::commit(*other, QStringLiteral("r"));
        QVERIFY(t.elapsed() >= 600);
        QVERIFY(log.take().isEmpty());
    }

    // ---- the uploader over the real transport ----

    void uploaderInOrderWithRetry()
    {
        // The replies are used up in the order of arrival: segment 1 gets its 200, segment 2 the
        // delayed 500 and then a 200 on its retry, and segment 3 the last one. That makes four
        // requests for three segments.
        server->enqueue("/segment", Reply::json(200, "{\"t\":\"一\",\"s\":1,\"g\":\"a\"}"));
        Reply slow = Reply::json(500, "{\"error\":\"busy\"}");
        slow.delayBeforeHeaders = 0.1;
        server->enqueue("/segment", slow);
        server->enqueue("/segment", Reply::json(200, "{\"t\":\"二\",\"s\":2,\"g\":\"b\"}"));
        server->enqueue("/segment", Reply::json(200, "{\"t\":\"三\",\"s\":3,\"g\":\"c\"}"));
        QStringList files;
        SegmentUploader up(Cloud::segmentTransport(client(), "hant"),
                           [&files](const std::vector<float>& s) -> std::optional<QString> {
                               files << segmentFile(QByteArray(int(s.size()), 'z'));
                               return files.last();
                           },
                           1, 0.3, &MicLog::write);
        up.submit(std::vector<float>(100));
        up.submit(std::vector<float>(200));
        up.submit(std::vector<float>(300));
        const auto r = up.finish(4.0);
        QVERIFY(r.has_value());
        QCOMPARE(r->size(), std::size_t(3));
        QCOMPARE((*r)[0].t + (*r)[1].t + (*r)[2].t, QStringLiteral("一二三"));
        const auto reqs = server->requests("/segment");
        QCOMPARE(reqs.size(), std::size_t(4));
        QCOMPARE(reqs[0].body.size(), 100);
        QCOMPARE(reqs[1].body.size(), 200);
        QCOMPARE(reqs[2].body.size(), 200);  // the retry sends the same file
        QCOMPARE(reqs[3].body.size(), 300);
        // Index 1 is the second segment, the one that met the 500.
        QCOMPARE(up.stats()[1].attempts, 2);
        for (const QString& f : files)
            QVERIFY(!QFile::exists(f));
        const QStringList lines = log.take();
        // The seconds come from the sample count at 16 kHz: 200 samples are 0.0125 s, which prints
        // as 0.0.
        QVERIFY(lines.contains(QStringLiteral("分段上傳：第 2 段 0.0 秒 第 1 次失敗，重試 1 次")));
    }

    // A service that misbehaves: the uploader gives up as it should, nothing crashes, and the take
    // (which the uploader never touches) stays for the whole-recording request.
    void badServiceGivesUp_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<int>("requests");
        // Two requests mean one attempt and its retry for the first segment, with the second
        // segment never sent. A 404 is not retried, and a stalled request is still on its first
        // attempt when the deadline comes, so both stop at one.
        QTest::newRow("closes mid-reply") << 0 << "upload" << "URLError" << 2;
        QTest::newRow("200 with junk") << 1 << "upload" << "CloudError" << 2;
        QTest::newRow("wrong types") << 2 << "upload" << "CloudError" << 2;
        QTest::newRow("404") << 3 << "not_enabled" << "雲端未開放" << 1;
        QTest::newRow("stalls past the finish") << 4 << "timeout" << "" << 1;
    }
    void badServiceGivesUp()
    {
        QFETCH(int, mode);
        QFETCH(QString, reason);
        QFETCH(QString, typeName);
        QFETCH(int, requests);
        Reply reply;
        switch (mode) {
        case 0:
            reply = Reply::json(200, "{\"t\":\"abcdefghij\",\"s\":1,\"g\":\"x\"}");
            // The reply breaks off after 5 bytes. That has to count as a transport error
            // (URLError) and not as an unreadable reply, although the status was 200.
            reply.closeAfterBytes = 5;
            break;
        // The length is given explicitly: two bytes that are not valid UTF-8 and nine characters
        // of text make 11.
        case 1: reply = Reply::json(200, QByteArray("\xff\xfe{not json", 11)); break;
        case 2: reply = Reply::json(200, "{\"t\":{\"a\":1},\"s\":[1],\"g\":5}"); break;
        case 3: reply = Reply::json(404, "not here"); break;
        default:
            reply = Reply::json(200, "{\"t\":\"late\",\"s\":1,\"g\":\"\"}");
            // Far longer than the 0.5 s that finish is given in this row, so the deadline passes
            // while the request is still waiting.
            reply.delayBeforeHeaders = 3;
        }
        server->setDefault("/segment", reply);
        const QString take = segmentFile(QByteArray(5000, 't'));
        QElapsedTimer t;
        t.start();
        {
            SegmentUploader up(Cloud::segmentTransport(client(), "hant"),
                               [](const std::vector<float>&) -> std::optional<QString> { return segmentFile(); }, 1, 0.3,
                               &MicLog::write);
            up.submit(std::vector<float>(1600));
            up.submit(std::vector<float>(1600));
            // 4 seconds leave room for two quick attempts and the 0.3 s pause between them. Only
            // the stalled row gets a limit shorter than its reply.
            QVERIFY(!up.finish(mode == 4 ? 0.5 : 4.0).has_value());
            QCOMPARE(up.failReason(), reason);
            // In the stalled row the deadline ends the wait rather than a failed attempt, so there
            // is no give-up line to look for.
            if (mode != 4) {
                const QStringList lines = log.take();
                QVERIFY2(!lines.isEmpty() && lines.last().endsWith(QStringLiteral("失敗（%1），放棄分段改整段").arg(typeName)),
                         qPrintable(lines.join('\n')));
            }
        }  // destroying the uploader ends a stalled request at once
        // The stalled reply would start only after 3 s. Being done earlier shows that the
        // uploader's destructor aborted the request instead of waiting for it.
        QVERIFY(t.elapsed() < 3000);
        QCOMPARE(server->count("/segment"), requests);
        QFile f(take);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(5000, 't'));
        server->setDefault("/segment", Reply::json(404, ""));
    }
};

SHUOJIAN_TEST_MAIN(SegmentRequestsTest)
#include "test_segment_requests.moc"
