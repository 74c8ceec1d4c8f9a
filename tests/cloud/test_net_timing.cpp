// Network timing records: the line format, the 200-line file, the pending slot, the /trace post,
// the probe's times and the small helpers.
#include "cloud/NetProbe.h"
#include "cloud/NetTiming.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/network/FakePathMonitor.h"
#include "tests/support/FullDisk.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// A complete record of a successful upload. Host and insertion time are not set, so lines made
// from it show their defaults, "main" and -1.
NetRecord sample() {
    NetRecord r;
    r.ts = 1700000000123;
    r.rid = QStringLiteral("0123456789abcdef0123");
    r.attempt = 2;
    r.kind = QStringLiteral("t");
    r.tUploadStart = 5;
    r.tUploadDone = 120;
    r.tRespHeader = 340;
    r.tRespDone = 360;
    r.preMs = 812;
    r.audioMs = 2500;
    r.audioBytes = 40000;
    r.outChars = 12;
    r.http = 200;
    r.ok = true;
    // Set although ok is true, to show that a successful record is written without its error.
    r.err = QStringLiteral("ignored");
    r.net = QStringLiteral("wifi");
    r.app = QStringLiteral("1.0");
    return r;
}

// Compact JSON has no line breaks, which the file needs with its one record per line. The argument
// true includes "ts".
QByteArray lineOf(const NetRecord& r) { return QJsonDocument(r.json(true)).toJson(QJsonDocument::Compact); }

// Syncs first, so that records handed over earlier are in the file. A file that cannot be opened
// gives an empty list and leaves raw untouched. Blank lines are dropped from the list, so a test
// that cares about them must look at raw.
QStringList fileLines(NetTiming& timing, QByteArray* raw = nullptr) {
    timing.sync();
    QFile f(timing.file());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    if (raw)
        *raw = all;
    return QString::fromUtf8(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

NetRecord withRid(const QString& rid) {
    NetRecord r = sample();
    r.rid = rid;
    return r;
}

}  // namespace

class NetTimingTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CloudTestService> cloud;
    // Borrowed from the service, which owns the server. It is valid only between initTestCase and
    // cleanupTestCase.
    StandIn::Server* server = nullptr;

private slots:
    void initTestCase() {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
    }
    void cleanupTestCase() {
        // Cleared before the service goes, so that the pointer never refers to a destroyed server.
        server = nullptr;
        cloud.reset();
    }
    // Qt Test calls this before every test function and every data row, so each starts from the
    // reset state.
    void init() { cloud->reset(); }
    // Qt Test runs only slots that return void and take no arguments, so this helper is not taken
    // for a test although it stands among them.
    NetTiming& timing() { return cloud->client().timing(); }

    // QJsonObject keeps its keys sorted, which makes a comparison of whole texts possible. The
    // 20-character rid is cut to its first 8, "01234567". The trace body differs from the line in
    // two members: it gains "outcome" and lacks "ts".
    void lineAndTraceBodyHaveSortedMembers() {
        const NetRecord r = sample();
        QCOMPARE(lineOf(r),
                 QByteArray(R"({"app":"1.0","attempt":2,"audio_bytes":40000,"audio_ms":2500,"host":"main","http":200,)"
                            R"("ins_ms":-1,"kind":"t","net":"wifi","ok":true,"out_chars":12,"pre_ms":812,)"
                            R"("rid":"01234567","t_resp_done":360,"t_resp_header":340,"t_upload_done":120,)"
                            R"("t_upload_start":5,"ts":1700000000123,"v":1})"));
        QCOMPARE(NetProbe::traceBody(r),
                 QByteArray(R"({"app":"1.0","attempt":2,"audio_bytes":40000,"audio_ms":2500,"host":"main","http":200,)"
                            R"("ins_ms":-1,"kind":"t","net":"wifi","ok":true,"out_chars":12,"outcome":"net_timing",)"
                            R"("pre_ms":812,"rid":"01234567","t_resp_done":360,"t_resp_header":340,)"
                            R"("t_upload_done":120,"t_upload_start":5,"v":1})"));
    }

    // An error text keeps its ASCII letters, digits and underscores, up to 24 characters, and is
    // written only for a failed record.
    void memberCleaning_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("err");  // "<none>" for no err
        QTest::addColumn<QString>("written");  // "<absent>" when the line has no "err"
        QTest::newRow("http status") << false << "http503" << "http503";
        QTest::newRow("blanks and marks") << false << "time out!" << "timeout";
        // Text was given but nothing of it survives, so "unknown" is written. An error that was
        // empty from the start is left out instead.
        QTest::newRow("only marks") << false << "!! ??" << "unknown";
        QTest::newRow("30 letters") << false << QString(30, QLatin1Char('a')) << QString(24, QLatin1Char('a'));
        QTest::newRow("empty") << false << "" << "<absent>";
        QTest::newRow("none") << false << "<none>" << "<absent>";
        QTest::newRow("ok with err") << true << "parse" << "<absent>";
        // Non-ASCII letters are dropped, not replaced by a plain one: of the five characters only
        // "n", "_" and "x" remain.
        QTest::newRow("non-ASCII") << false << QStringLiteral("\u00fcn\u00ef_x") << "n_x";
        // The line break, braces, quotes and colon all go, so an error text cannot begin a second
        // record in the file.
        QTest::newRow("forged line") << false << "io\n{\"ok\":true}" << "iooktrue";
    }
    void memberCleaning() {
        QFETCH(bool, ok);
        QFETCH(QString, err);
        QFETCH(QString, written);
        NetRecord r = sample();
        r.ok = ok;
        // Keeps three cases apart: no error, an empty error and a text. A QString column alone
        // could not carry the first.
        r.err = err == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(err);
        const QJsonObject o = r.json(true);
        QCOMPARE(o.contains(QStringLiteral("err")) ? o.value(QStringLiteral("err")).toString() : QStringLiteral("<absent>"),
                 written);
        QVERIFY(!lineOf(r).contains('\n'));
    }

    // Values outside the known sets fall back to "other", "main" and "t", so a record never
    // carries an unlisted one. A rid shorter than 8 characters stays as it is, without padding.
    void fieldsOutsideTheirSetsAreNormalised() {
        NetRecord r = sample();
        r.net = QStringLiteral("ethernet");
        r.host = QStringLiteral("backup");
        r.kind = QStringLiteral("x");
        r.rid = QStringLiteral("abc");
        QJsonObject o = r.json(false);
        QCOMPARE(o.value("net").toString(), QStringLiteral("other"));
        QCOMPARE(o.value("host").toString(), QStringLiteral("main"));
        QCOMPARE(o.value("kind").toString(), QStringLiteral("t"));
        QCOMPARE(o.value("rid").toString(), QStringLiteral("abc"));
        QVERIFY(!o.contains("ts"));
        // The second half uses accepted values, which must pass through unchanged; otherwise code
        // that always wrote the fallback would pass the first half.
        r.host = QStringLiteral("alt");
        r.kind = QStringLiteral("s");
        r.net = QStringLiteral("none");
        o = r.json(false);
        QCOMPARE(o.value("host").toString(), QStringLiteral("alt"));
        QCOMPARE(o.value("kind").toString(), QStringLiteral("s"));
        QCOMPARE(o.value("net").toString(), QStringLiteral("none"));
    }

    void msBetweenUptimes_data() {
        // Qt Test needs a plain column type, so NaN stands for a missing start and is turned into
        // nullopt before the call.
        QTest::addColumn<double>("from");  // NaN for none
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("ms");
        QTest::newRow("none") << qQNaN() << 5.0 << -1;
        // A start after the end gives -1, the same as no start, and not -1000.
        QTest::newRow("later from") << 5.0 << 4.0 << -1;
        QTest::newRow("equal") << 3.0 << 3.0 << 0;
        // 0.0125 s is 12.5 ms. Rounding half to even would give 12, so the row pins the rounding
        // rule.
        QTest::newRow("half rounds away from zero") << 0.0 << 0.0125 << 13;
        QTest::newRow("below half") << 1.0 << 1.0004 << 0;
        QTest::newRow("plain") << 2.0 << 3.25 << 1250;
    }
    void msBetweenUptimes() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, ms);
        QCOMPARE(NetProbe::ms(qIsNaN(from) ? std::nullopt : std::optional<double>(from), to), ms);
    }

    // The domain is looked at before the code: the URL codes map to a class only inside their own
    // domain, and other errors fall back to "io".
    void errorClasses_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("cls");
        QTest::newRow("timed out") << "NSURLErrorDomain" << qint64(-1001) << "timeout";
        QTest::newRow("cancelled") << "NSURLErrorDomain" << qint64(-999) << "cancel";
        QTest::newRow("not connected") << "NSURLErrorDomain" << qint64(-1009) << "offline";
        QTest::newRow("data not allowed") << "NSURLErrorDomain" << qint64(-1020) << "offline";
        QTest::newRow("lost") << "NSURLErrorDomain" << qint64(-1005) << "io";
        // Here the domain alone decides, as the code is 0.
        QTest::newRow("task cancelled") << Cloud::cancellationDomain << qint64(0) << "cancel";
        QTest::newRow("posix") << "NSPOSIXErrorDomain" << qint64(5) << "io";
    }
    void errorClasses() {
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(QString, cls);
        QCOMPARE(NetProbe::errorClass(Cloud::ServiceError(Error(domain, code))), cls);
        // Does not depend on the row: a reply error raised by the client itself, with no system
        // domain, is classed as "io" too.
        QCOMPARE(NetProbe::errorClass(Cloud::ServiceError(Cloud::CloudError::badReply())), QStringLiteral("io"));
    }

    // Points are milliseconds from the probe's creation, with -1 for one that is unknown. The
    // timings are built from the probe's own wall-clock start, so the expected values do not
    // depend on when the test runs.
    void probeTimesAreRelativeToItsStart() {
        NetProbe p(QStringLiteral("s"), QStringLiteral("rid"), 1, QString(), std::nullopt);
        QCOMPARE(p.points().start, -1);
        // tsMs is in milliseconds and the timings are in seconds.
        const double wall0 = double(p.tsMs) / 1000.0;
        Http::Timings t;
        t.requestStart = wall0 - 0.5;  // before the probe: not trusted
        // 12.5 ms after the start, expected as 13 by the same rounding as in msBetweenUptimes.
        t.requestEnd = wall0 + 0.0125;
        t.responseStart = wall0 + 0.3;
        p.observer()(t);
        const NetProbe::Points pts = p.points();
        QCOMPARE(pts.start, -1);
        QCOMPARE(pts.done, 13);
        QCOMPARE(pts.header, 300);
        // No response end was set above, so this point stays at -1.
        QCOMPARE(pts.respDone, -1);
        const NetRecord r = p.baseRecord(QStringLiteral("other"));
        QCOMPARE(r.preMs, -1);  // segments never carry a stop snapshot
        QCOMPARE(r.tUploadDone, 13);
        QCOMPARE(r.audioBytes, qint64(-1));

        // The stop lies 0.25 s back, so about 250 is expected. The margin of 20 ms covers the time
        // that passes between taking the uptime and building the probe.
        NetProbe t1(QStringLiteral("t"), QStringLiteral("rid"), 1, QString(), Clock::uptime() - 0.25);
        QVERIFY(qAbs(t1.baseRecord(QStringLiteral("other")).preMs - 250) <= 20);
        NetProbe t2(QStringLiteral("t"), QStringLiteral("rid"), 2, QString(), std::nullopt);
        QCOMPARE(t2.baseRecord(QStringLiteral("other")).preMs, -1);
    }

    // Taking the value empties the slot, so one stop cannot be counted for two requests. Setting
    // nullopt also wipes a value that nobody has taken.
    void stopSnapshotIsTakenOnce() {
        timing().setStopUptime(12.5);
        QCOMPARE(timing().takeStopUptime(), std::optional<double>(12.5));
        QCOMPARE(timing().takeStopUptime(), std::nullopt);
        timing().setStopUptime(3.0);
        timing().setStopUptime(std::nullopt);
        QCOMPARE(timing().takeStopUptime(), std::nullopt);
    }

    // One record over the limit. The numbers run from r001 to r201, and the oldest must go, which
    // leaves r002 as the first line.
    void fileKeepsTheLast200Lines() {
        for (int i = 1; i <= 201; ++i)
            timing().append(withRid(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0'))));
        QByteArray raw;
        const QStringList lines = fileLines(timing(), &raw);
        QCOMPARE(lines.size(), 200);
        QVERIFY(lines.first().contains(QStringLiteral("\"rid\":\"r002\"")));
        QVERIFY(lines.last().contains(QStringLiteral("\"rid\":\"r201\"")));
        QVERIFY(raw.endsWith("\n"));
        QVERIFY(!raw.contains("\n\n"));
        // 200 line breaks for 200 records, with no blank line and a break at the end, mean that
        // each record closes its own line.
        QCOMPARE(raw.count('\n'), 200);
        // The file must be readable and writable by its owner alone.
        QCOMPARE(TestSupport::fileMode(timing().file()), 0600);
    }

    void damagedFileIsRewrittenClean() {
        // Starts with a blank line, has more in the middle and lacks the final line break. Without
        // a repair the next record would run on from the second one.
        QVERIFY(Paths::writePrivateFile(timing().file(), "\n{\"a\":1}\n\n\n{\"b\":2}").ok());
        timing().append(withRid(QStringLiteral("next")));
        QByteArray raw;
        const QStringList lines = fileLines(timing(), &raw);
        QCOMPARE(lines, (QStringList{"{\"a\":1}", "{\"b\":2}", QString::fromUtf8(lineOf(withRid("next")))}));
        QVERIFY(raw.endsWith("}\n"));
        QVERIFY(!raw.startsWith("\n"));
    }

    // A timing file that is there but cannot be read is not replaced by one of the new record
    // alone: its lines are all there once it can be read again, and the records go on after them.
    void unreadableFileIsLeftAsItIs() {
        // Root can read a file of mode 0, so the test means something only where permissions
        // really block the process.
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        for (int i = 0; i < 5; ++i)
            timing().append(withRid(QStringLiteral("r%1").arg(i)));
        QByteArray before;
        QCOMPARE(fileLines(timing(), &before).size(), 5);
        const QByteArray native = QFile::encodeName(timing().file());
        QCOMPARE(::chmod(native.constData(), 0), 0);
        timing().append(withRid(QStringLiteral("unwritten")));
        timing().append(withRid(QStringLiteral("unwritten too")));
        // The sync has to come before the mode is restored. A record still waiting at that point
        // would find a readable file and be written after all.
        timing().sync();
        QCOMPARE(::chmod(native.constData(), 0600), 0);
        QByteArray after;
        fileLines(timing(), &after);
        QCOMPARE(after, before);
        timing().append(withRid(QStringLiteral("next")));
        const QStringList lines = fileLines(timing());
        // Five old records and the new one. The two handed over while the file was unreadable are
        // lost, not kept for later.
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines.last().contains(QStringLiteral("\"rid\":\"next\"")));
        // Leaves no file behind for the tests that follow.
        timing().clearAll();
        timing().sync();
    }

    // A full disk costs the record being written, never the lines already in the file; with
    // space back the next record is appended to them.
    void timingFileOnFullDisk_data() { FullDisk::addRows(); }
    // Each row supplies a kind of full disk, which acts on the directory of the timing file. A
    // kind that cannot be set up here gives its reason and is skipped.
    void timingFileOnFullDisk() {
        QFETCH(QByteArray, kind);
        FullDisk disk(kind, QFileInfo(timing().file()).absolutePath());
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        // The disk's calls go along with every append in this test, so that the write passes
        // through the simulated or limited disk.
        for (int i = 0; i < 20; ++i)
            timing().append(withRid(QStringLiteral("r%1").arg(i)), disk.calls());
        QByteArray before;
        QCOMPARE(fileLines(timing(), &before).size(), 20);

        QVERIFY(disk.fill());
        timing().append(withRid(QStringLiteral("lost")), disk.calls());
        QByteArray during;
        // fileLines syncs, so the failing write is over before the file is compared with its
        // earlier bytes.
        fileLines(timing(), &during);
        QCOMPARE(during, before);

        disk.free();
        timing().append(withRid(QStringLiteral("next")), disk.calls());
        const QStringList lines = fileLines(timing());
        // 20 old records and the new one make 21. The record lost while the disk was full is not
        // tried again.
        QCOMPARE(lines.size(), 21);
        QVERIFY(lines.last().contains(QStringLiteral("\"rid\":\"next\"")));
        timing().clearAll();
        timing().sync();
    }

    // A record waits in a single slot for its insertion time. A second one pushes the first out to
    // the file with ins_ms at -1, while flushPendingAfterInsert fills in the time elapsed since
    // the uptime given to setPending.
    void pendingSlotRules() {
        // The posts are counted below, so requests from earlier work must not be among them.
        server->clearRequests();
        NetRecord a = withRid(QStringLiteral("aaaa"));
        NetRecord b = withRid(QStringLiteral("bbbb"));
        timing().flushPendingAfterInsert();  // empty slot: nothing
        timing().setPending(a, Clock::uptime());
        // The record is held back: nothing reaches the file while it sits in the slot.
        QCOMPARE(fileLines(timing()).size(), 0);
        timing().setPending(b, Clock::uptime() - 0.2);
        QStringList lines = fileLines(timing());
        QCOMPARE(lines.size(), 1);  // a, written as it was
        QVERIFY(lines[0].contains(QStringLiteral("\"rid\":\"aaaa\"")));
        QVERIFY(lines[0].contains(QStringLiteral("\"ins_ms\":-1")));
        timing().flushPendingAfterInsert();
        lines = fileLines(timing());
        QCOMPARE(lines.size(), 2);
        const QJsonObject bLine = QJsonDocument::fromJson(lines[1].toUtf8()).object();
        QCOMPARE(bLine.value("rid").toString(), QStringLiteral("bbbb"));
        // The uptime was set 200 ms back, so at least about that much must show. There is no upper
        // limit, because a slow machine only adds to it.
        QVERIFY(bLine.value("ins_ms").toInt() >= 190);
        timing().flushPending();  // nothing left
        QCOMPARE(fileLines(timing()).size(), 2);

        // Each filed record is also posted to /trace, without "ts".
        QVERIFY(server->waitForRequests("/trace", 2));
        // Read after the wait, since a post can reach the server later than its record reaches the
        // file.
        const auto posts = server->requests("/trace");
        QCOMPARE(posts.size(), size_t(2));
        // A set, because the two posts may arrive in either order.
        QSet<QString> rids;
        for (const auto& p : posts) {
            QCOMPARE(p.method, QByteArray("POST"));
            // Picks out the headers that the client sets itself and leaves aside those added by
            // the HTTP layer, so the exact comparison holds.
            std::vector<QByteArray> ours;
            for (const QByteArray& n : p.headerNames())
                if (n.startsWith("X-") || n == "Content-Type")
                    ours.push_back(n);
            QCOMPARE(ours, (std::vector<QByteArray>{"X-Device-Id", "X-Platform", "Content-Type"}));
            QCOMPARE(p.header("X-Platform").value_or(""), QByteArray("mac"));
            QCOMPARE(p.header("Content-Type").value_or(""), QByteArray("application/json"));
            const QJsonObject o = QJsonDocument::fromJson(p.body).object();
            QVERIFY(!o.contains("ts"));
            QCOMPARE(o.value("outcome").toString(), QStringLiteral("net_timing"));
            rids.insert(o.value("rid").toString());
        }
        QCOMPARE(rids, (QSet<QString>{"aaaa", "bbbb"}));
    }

    // One record is already in the file and one still waits in the slot, so both places are shown
    // to be emptied.
    void clearAllDropsThePendingRecordAndTheFile() {
        timing().fileRecord(withRid(QStringLiteral("old1")));
        timing().setPending(withRid(QStringLiteral("pend")), Clock::uptime());
        QCOMPARE(fileLines(timing()).size(), 1);
        timing().clearAll();
        timing().sync();
        QVERIFY(!QFile::exists(timing().file()));
        timing().flushPending();  // the dropped record is not filed
        // Filing works again after the clearing, and the file is created anew with this record
        // alone.
        timing().fileRecord(withRid(QStringLiteral("new1")));
        const QStringList lines = fileLines(timing());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(QStringLiteral("new1")));
    }

    void failedTraceIsIgnored() {
        // Starting a server and destroying it yields a port on which nothing listens any more, so
        // the post to it must fail.
        auto gone = std::make_unique<StandIn::Server>();
        const int port = gone->port();
        gone.reset();
        const auto other = cloud->clientAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
        other->postTrace(NetProbe::traceBody(sample()));  // returns, reports nothing
        // The shared client still files its records after another client's failed post.
        timing().fileRecord(withRid(QStringLiteral("still")));
        QCOMPARE(fileLines(timing()).size(), 1);
    }

    // Uses a NetTiming and a monitor of its own, so the starts counted and the kinds reported are
    // this test's alone.
    void pathMonitorStartsOnceAndSetsTheKind() {
        FakePathMonitor monitor;
        NetTiming own(TestSupport::sandboxRoot() + QStringLiteral("/own-timing.jsonl"), monitor, {});
        // Before the monitor has reported anything the kind is "other", not "none", which would
        // claim that the device is offline.
        QCOMPARE(own.networkKind(), QStringLiteral("other"));
        own.startPathMonitor();
        own.startPathMonitor();
        // The second start must not reach the monitor.
        QCOMPARE(monitor.starts(), 1);
        monitor.report(QStringLiteral("wifi"));
        QCOMPARE(own.networkKind(), QStringLiteral("wifi"));
        NetProbe p(QStringLiteral("s"), QStringLiteral("r"), 1, QString(), std::nullopt);
        // The kind is passed in when the record is built; the probe itself does not ask the
        // monitor.
        QCOMPARE(p.baseRecord(own.networkKind()).net, QStringLiteral("wifi"));
        monitor.report(QStringLiteral("none"));
        QCOMPARE(own.networkKind(), QStringLiteral("none"));
    }

    // Reachability comes first: the offline row gives "none" although its medium is WiFi. The
    // medium matters once the device is not known to be disconnected, and a wired or unknown one
    // becomes "other".
    void kindsFromTheSystemMonitor_data() {
        QTest::addColumn<int>("reach");
        QTest::addColumn<int>("medium");
        QTest::addColumn<QString>("kind");
        // QNetworkInformation: Reachability Unknown 0, Disconnected 1, Local 2, Site 3, Online 4;
        // TransportMedium Unknown 0, Ethernet 1, Cellular 2, WiFi 3, Bluetooth 4.
        QTest::newRow("offline") << 1 << 3 << "none";
        QTest::newRow("wifi") << 4 << 3 << "wifi";
        QTest::newRow("cell") << 4 << 2 << "cell";
        QTest::newRow("wired") << 4 << 1 << "other";
        QTest::newRow("medium unknown") << 4 << 0 << "other";
        QTest::newRow("reachability unknown") << 0 << 0 << "other";
    }
    void kindsFromTheSystemMonitor() {
        QFETCH(int, reach);
        QFETCH(int, medium);
        QFETCH(QString, kind);
        QCOMPARE(Network::kindFor(reach, medium), kind);
    }

    // The pair holds the length in milliseconds and the size in bytes, with -1 for what cannot be
    // found out. A missing file has neither; the junk file has its 10 bytes but no length.
    void audioFactsOfFiles() {
        const QString dir = TestSupport::sandboxRoot();
        QCOMPARE(NetProbe::audioFacts(dir + QStringLiteral("/missing.m4a")), std::make_pair(qint64(-1), qint64(-1)));
        QFile junk(dir + QStringLiteral("/junk.m4a"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not audio!");
        junk.close();
        QCOMPARE(NetProbe::audioFacts(junk.fileName()), std::make_pair(qint64(-1), qint64(10)));

        // 1.5 s of 16 kHz mono 16-bit PCM in a WAV file.
        const qint32 frames = 24000;
        QByteArray wav("RIFF");
        auto le32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
        // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of header and 48000 of
        // samples give 48036, for a file of 48044 bytes.
        le32(36 + frames * 2);
        wav.append("WAVEfmt ");
        // The format chunk: 16 bytes long, PCM, one channel, 16000 frames and 32000 bytes per
        // second, 2 bytes per frame, 16 bits per sample. The byte rate must agree with the rest,
        // as a reader may work out the length from it.
        le32(16); le16(1); le16(1); le32(16000); le32(32000); le16(2); le16(16);
        wav.append("data");
        le32(frames * 2);
        wav.append(QByteArray(frames * 2, '\0'));
        QFile f(dir + QStringLiteral("/tone.wav"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(wav);
        // Closing flushes QFile's buffer; audioFacts opens the file by its name and would
        // otherwise see it incomplete.
        f.close();
        QCOMPARE(NetProbe::audioFacts(f.fileName()), std::make_pair(qint64(1500), qint64(wav.size())));
    }
};

SHUOJIAN_TEST_MAIN(NetTimingTest)
#include "test_net_timing.moc"
