#include "cloud/Cloud.h"
#include "cloud/Usage.h"
#include "diagnostics/DiagCollector.h"
#include "diagnostics/DiagUploader.h"
#include "platform/foundation/Defaults.h"
#include "platform/http/Http.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString closedBase() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(s.serverPort());
}

DiagReport sampleReport() {
    DiagReport r;
    r.appVersion = QStringLiteral("1.0");
    r.build = QStringLiteral("57");
    r.os = QStringLiteral("Debian 12");
    r.lang = QStringLiteral("zh");
    r.deviceCode = QStringLiteral("ab12");
    r.mic << QStringLiteral("09-14T08:05:31.042 I mic ev=first_buf hot_ms=182");
    r.clientTs = 1700000000000;
    return r;
}

}  // namespace

class TestDiagCollectUpload : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<StandIn::Server> server;
    std::unique_ptr<Http::Session> session;

    QString path(const QString& name) { return dir.filePath(name); }

    DiagUploader uploader(Defaults& defaults, const QString& base) {
        return DiagUploader({session.get(), QUrl(base + QStringLiteral("/diag")), [] { return QStringLiteral("0123456789abcdef"); }},
                            defaults);
    }

private slots:
    void initTestCase() {
        server = std::make_unique<StandIn::Server>();
        QVERIFY(server->isListening());
        session = Cloud::makeSession(15, 40);
    }
    void init() {
        server->clearQueues();
        server->clearRequests();
    }

    void tailReading() {
        // At most the byte count: every line is kept, the first one too.
        QByteArray small;
        for (int i = 0; i < 10; ++i)
            small += "line " + QByteArray::number(i) + "\n";
        writeFile(path("small"), small);
        QCOMPARE(DiagCollector::readTail(path("small"), small.size()), QString::fromUtf8(small));

        // Cut: the first, partial line is dropped; a cut exactly on a line boundary drops a whole line.
        QCOMPARE(DiagCollector::readTail(path("small"), small.size() - 3), QString::fromUtf8(small.mid(7)));
        QCOMPARE(DiagCollector::readTail(path("small"), small.size() - 7),
                 QString::fromUtf8(small.mid(14)));  // "line 1\n" starts at 7, dropped whole

        // A cut through a multi-byte character and invalid bytes decode with replacements.
        writeFile(path("cjk"), QByteArray("字字\n\xff\xfe ok\n"));
        QCOMPARE(DiagCollector::readTail(path("cjk"), 8), QString(QChar(0xfffd)) + QString(QChar(0xfffd)) + QStringLiteral(" ok\n"));
        QCOMPARE(DiagCollector::readTail(path("missing"), 100), QString());

        // A FIFO at the path, with nobody writing: no text, and no wait in open() for a writer.
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0);
        std::atomic<bool> returned = false;
        QString fromFifo = QStringLiteral("unread");
        std::thread reader([&, fifo = path("fifo")] {
            fromFifo = DiagCollector::readTail(fifo, 100);
            returned = true;
        });
        const bool inTime = TestSupport::waitUntil([&] { return returned.load(); }, TestSupport::kEventLimitMs);
        if (!inTime) {  // let the blocked open go, so the thread can be joined
            const int w = ::open(QFile::encodeName(path("fifo")).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
        }
        reader.join();
        QVERIFY2(inTime, "the tail read waited for a writer of the FIFO");
        QCOMPARE(fromFifo, QString());
        QCOMPARE(DiagCollector::readTail(path(""), 100), QString());  // a folder
    }

    // The DMI product name, in the form the model rule takes: letters, digits, ",", "-", "."; every
    // other run (spaces, brackets, "+", "_", other scripts) becomes one "-"; more than 32
    // characters are cut at a "-".
    void model_data() {
        QTest::addColumn<QByteArray>("productName");
        QTest::addColumn<QString>("model");
        QTest::newRow("already in form") << QByteArray("ThinkPad-X1,9\n") << "ThinkPad-X1,9";
        QTest::newRow("spaces") << QByteArray("ThinkPad X1 Carbon Gen 9\n") << "ThinkPad-X1-Carbon-Gen-9";
        QTest::newRow("padded") << QByteArray("  Latitude 7420 \t\n") << "Latitude-7420";
        QTest::newRow("brackets and plus") << QByteArray("Standard PC (i440FX + PIIX, 1996)\n") << "Standard-PC-i440FX-PIIX,-1996";
        QTest::newRow("32 characters") << QByteArray("HP EliteBook 840 G8 Notebook PC1") << "HP-EliteBook-840-G8-Notebook-PC1";
        QTest::newRow("too long: cut at a dash") << QByteArray("ASUS TUF Gaming A15 FA506QM_FA506QM\n") << "ASUS-TUF-Gaming-A15-FA506QM";
        QTest::newRow("too long, no dash") << QByteArray(40, 'A') << QString(32, QLatin1Char('A'));
        QTest::newRow("other scripts") << QByteArray("Ordinateur portable Précis\n") << "Ordinateur-portable-Pr-cis";
        QTest::newRow("nothing usable") << QByteArray(" (+) \n") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void model() {
        QFETCH(QByteArray, productName);
        QFETCH(QString, model);
        writeFile(path("product_name"), productName);
        const QString got = DiagCollector::modelFrom(path("product_name"));
        QCOMPARE(got, model);
        QCOMPARE(DiagReport::cleanModel(got, QStringLiteral("fallback")), model.isEmpty() ? QStringLiteral("fallback") : model);
        QCOMPARE(DiagCollector::modelFrom(path("missing")), QString());
    }

    // A forged mic.log: secrets, a mail address, a home path, a huge line, invalid UTF-8 and a NUL
    // byte; only rewritten lines leave, and the body carries none of the raw text.
    void collectFromFiles() {
        QByteArray mic = "09-14 08:05:31.042 收音：第一筆 buffer（熱鍵後 182 毫秒）\n"
                         "09-14 08:05:31.043 token=sk_live_4eC39HqLyjWDarjtT1zdp7dc\n"
                         "09-14 08:05:31.044 更新：發現新版 me@example.com\n"
                         "09-14 08:05:31.045 貼上目標：前景是說箋自己，已帶回 /home/alice/x\n"
                         "09-14 08:05:31.046 " + QByteArray(10000, 'y') + "\n"
                         "09-14 08:05:31.047 更新：\xff\xfe已是最新版本\n"
                         "09-14 08:05:31.048 更新：已是最新版本";
        mic += '\0';
        mic += " password=hunter2\n"
               "09-14 08:05:31.049 熱鍵收到（按兩下 Control）\n";
        writeFile(path("mic.log"), mic);
        writeFile(path("net-timing.jsonl"), "{\"kind\":\"t\",\"http\":200,\"rid\":\"00ab12cd\",\"host\":\"main\"}\nnot json\n");
        writeFile(path("os-release"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
        writeFile(path("product_name"), "OptiPlex-7090\n");
        DiagCollector::Sources s;
        s.micLog = path("mic.log");
        s.netTiming = path("net-timing.jsonl");
        s.osRelease = {path("no-such-os-release"), path("os-release")};
        s.productName = path("product_name");
        s.shortVersion = QStringLiteral("1.0");
        s.buildVersion = QStringLiteral("57");
        s.language = [] { return QStringLiteral("en"); };
        s.deviceCode = [] { return QStringLiteral("C0FFEE123456"); };
        s.nowMs = [] { return qint64(1700000000123); };
        const DiagReport r = DiagCollector(s).collect();
        QCOMPARE(r.os, QStringLiteral("Debian 12"));
        QCOMPARE(r.model, QStringLiteral("OptiPlex-7090"));
        QCOMPARE(r.lang, QStringLiteral("en"));
        QCOMPARE(r.deviceCode, QStringLiteral("c0ff"));
        QCOMPARE(r.clientTs, qint64(1700000000123));
        const QStringList expected = {
            QStringLiteral("09-14T08:05:31.042 I mic ev=first_buf hot_ms=182"),
            QStringLiteral("09-14T08:05:31.044 I mic ev=upd_found"),
            QStringLiteral("09-14T08:05:31.045 I mic ev=paste_target_back app=other"),
            QStringLiteral("09-14T08:05:31.049 I mic ev=hotkey_double"),
        };
        QCOMPARE(r.mic, expected);
        QCOMPARE(r.net, QStringList{QStringLiteral("I net ev=net kind=t rid=00ab12cd http=200 srv=main")});
        QCOMPARE(r.droppedByClass.value(QStringLiteral("mic:unknown")), 3);  // token, huge line, invalid bytes
        QCOMPARE(r.droppedByClass.value(QStringLiteral("mic:control")), 1);
        QCOMPARE(r.droppedByClass.value(QStringLiteral("net:rejected")), 1);
        QCOMPARE(r.dropped, 5);
        const QByteArray body = r.jsonData();
        for (const char* raw : {"sk_live", "example", "alice", "yyyy", "hunter2", "password"})
            QVERIFY2(!body.contains(raw), raw);
    }

    // The body and headers as the service receives them; the code kept and read back.
    void uploadAccepted() {
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("settings.json")));
        server->enqueue("/diag", StandIn::Reply::json(200, R"({"code":"ab12-cd34","dup":false})"));
        const DiagUploader up = uploader(defaults, server->baseUrl());
        const DiagReport report = sampleReport();
        const DiagSendResult result = up.send(report);
        QVERIFY(result == DiagSendResult::ok(QStringLiteral("AB12-CD34"), false));
        const auto reqs = server->requests("/diag");
        QCOMPARE(int(reqs.size()), 1);
        QCOMPARE(reqs[0].method, QByteArray("POST"));
        QCOMPARE(reqs[0].body, report.jsonData());
        QCOMPARE(QString::fromUtf8(reqs[0].body), report.jsonWithId());
        QStringList ours;
        for (const QByteArray& n : reqs[0].headerNames())
            if (n.startsWith("X-") || n == "Content-Type")
                ours << QString::fromLatin1(n);
        QCOMPARE(ours, (QStringList{QStringLiteral("X-Device-Id"), QStringLiteral("X-Platform"), QStringLiteral("Content-Type")}));
        QCOMPARE(reqs[0].header("X-Device-Id"), std::optional<QByteArray>("0123456789abcdef"));
        QCOMPARE(reqs[0].header("X-Platform"), std::optional<QByteArray>("mac"));
        QCOMPARE(reqs[0].header("Content-Type"), std::optional<QByteArray>("application/json"));

        up.remember(result, report.reportId(), 5000);
        QCOMPARE(up.last(), (std::optional<DiagLast>(DiagLast{QStringLiteral("AB12-CD34"), report.reportId(), 5000})));
        // A failure afterwards keeps the code.
        server->enqueue("/diag", StandIn::Reply::json(500, "{}"));
        const DiagSendResult failed = up.send(report);
        QVERIFY(failed == DiagSendResult::failed(DiagFail::other));
        up.remember(failed, QStringLiteral("other"), 6000);
        QCOMPARE(up.last()->code, QStringLiteral("AB12-CD34"));
        QCOMPARE(up.last()->time, 5000.0);
        QCOMPARE(DiagLast::recentCode(up.last(), 5000 + 604800), std::optional<QString>(QStringLiteral("AB12-CD34")));
    }

    void retryAfterForms_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("expected");  // -1000: none
        QTest::newRow("seconds") << QByteArray("120") << qint64(120);
        QTest::newRow("padded plus") << QByteArray(" +5 ") << qint64(5);
        QTest::newRow("negative") << QByteArray("-3") << qint64(-3);
        QTest::newRow("date") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << qint64(-1000);
        QTest::newRow("absent") << QByteArray() << qint64(-1000);
    }
    void retryAfterForms() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, expected);
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("settings.json")));
        StandIn::Reply reply = StandIn::Reply::json(429, R"({"error":"rate_limited"})");
        if (!header.isNull())
            reply.header("Retry-After", header);
        server->enqueue("/diag", reply);
        const DiagSendResult r = uploader(defaults, server->baseUrl()).send(sampleReport());
        const std::optional<qint64> retry = expected == -1000 ? std::nullopt : std::optional<qint64>(expected);
        QVERIFY(r == DiagSendResult::failed(DiagFail::tooMany, retry));
        QVERIFY(!uploader(defaults, server->baseUrl()).last());
    }

    void diagnosticsSwitchedOff() {
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("settings.json")));
        defaults.set(QStringLiteral("diag.open"), true);
        defaults.set(QStringLiteral("diag.openAt"), 100.0);
        server->enqueue("/diag", StandIn::Reply::json(403, R"({"error":"diag_off"})"));
        const DiagUploader up = uploader(defaults, server->baseUrl());
        const DiagSendResult r = up.send(sampleReport());
        QVERIFY(r == DiagSendResult::diagOff());
        up.remember(r, QString(), 777);
        QCOMPARE(Cloud::diagOpenState(defaults), (std::optional<std::pair<bool, double>>(std::make_pair(false, 777.0))));
    }

    void transportErrors() {
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("settings.json")));
        QVERIFY(uploader(defaults, closedBase()).send(sampleReport()) == DiagSendResult::failed(DiagFail::network));
        // The connection closes half-way through the reply.
        StandIn::Reply cut = StandIn::Reply::json(200, R"({"code":"AB12-CD34","pad":"xxxxxxxxxxxxxxxxxxxxxxxx"})");
        cut.closeAfterBytes = 10;
        server->enqueue("/diag", cut);
        QVERIFY(uploader(defaults, server->baseUrl()).send(sampleReport()) == DiagSendResult::failed(DiagFail::network));
        QVERIFY(!uploader(defaults, server->baseUrl()).last());
    }
};

SHUOJIAN_TEST_MAIN(TestDiagCollectUpload)
#include "test_diag_collect_upload.moc"
