/*
 * Runs SegmentUploader against a scripted transport and a fake encoder, to pin down its order, its
 * single retry, its reasons for giving up and its deadline without a network. ScriptedTransport
 * uses one scripted Step per call and notes the file and the start time, while RecordingEncoder
 * writes a tiny real file per segment so that its deletion can be seen. A test scripts the
 * replies, submits samples and calls finish, which waits up to a limit in seconds and returns
 * either all results or nothing. Both fakes must outlive the uploader, since the functions they
 * hand out point back to them. The last tests cover SegResult's parsing and writing, and SegRace,
 * which sets a future against a time limit.
 */
#include "tests/support/LogCapture.h"
#include "cloud/SegmentUploader.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

using Cloud::CloudError;
using Cloud::Outcome;
using Cloud::ServiceError;

namespace {

// A transport that answers from a script, one reply per call, and records what it was sent.
struct ScriptedTransport {
    // ok() and fail() each fill just one of result and error. The transport looks at error first
    // and dereferences result only when there is none.
    struct Step {
        std::optional<SegResult> result;
        std::optional<ServiceError> error;
        int delayMs = 0;
    };
    std::mutex m;
    std::deque<Step> steps;
    QStringList files;
    std::vector<qint64> startedMs;
    std::atomic<int> running{0};
    // The highest number of calls seen running at once. It stays at 1 as long as the uploads go
    // one after the other.
    std::atomic<int> maxRunning{0};
    QElapsedTimer clock;

    ScriptedTransport() { clock.start(); }

    void ok(const QString& t, int delayMs = 0) { steps.push_back({SegResult{t, "1.0", "g-" + t}, std::nullopt, delayMs}); }
    void fail(ServiceError e, int delayMs = 0) { steps.push_back({std::nullopt, std::move(e), delayMs}); }

    SegmentUploader::Transport fn()
    {
        return [this](const QString& file, std::stop_token) -> Outcome<SegResult> {
            Step s;
            {
                std::lock_guard<std::mutex> g(m);
                files << file;
                startedMs.push_back(clock.elapsed());
                // When the script has run out, an extra call succeeds with "?" instead of failing.
                // Such a call still shows up in the list of files.
                s = steps.empty() ? Step{SegResult{"?", "0", ""}, std::nullopt, 0} : steps.front();
                if (!steps.empty())
                    steps.pop_front();
            }
            const int now = ++running;
            int prev = maxRunning.load();
            // Raises the maximum to now unless it is already as high. A failed exchange loads the
            // current maximum into prev, so the loop tests again and never lowers it.
            while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {}
            // Sleeps after the lock is released. With the lock held, overlapping calls would queue
            // up here and maxRunning could not show them.
            std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
            --running;
            if (s.error)
                return *s.error;
            return *s.result;
        };
    }
};

// An encoder that writes a small real file per segment, so file clean-up can be checked.
struct RecordingEncoder {
    std::mutex m;
    std::vector<std::vector<float>> segments;
    QStringList files;
    bool failAll = false;

    SegmentUploader::Encode fn()
    {
        return [this](const std::vector<float>& samples) -> std::optional<QString> {
            std::lock_guard<std::mutex> g(m);
            // Recorded before failAll is looked at, so count() includes attempts at encoding that
            // failed.
            segments.push_back(samples);
            if (failAll)
                return std::nullopt;
            // The numbering starts at 1 for each encoder, so tests use the same paths again.
            // Opening for writing truncates a file that is still there.
            const QString path = TestSupport::sandboxRoot() + QStringLiteral("/seg-%1.m4a").arg(files.size() + 1);
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write("x");
            files << path;
            return path;
        };
    }
    // Takes the lock because tests call it while the uploader may still be encoding.
    int count()
    {
        std::lock_guard<std::mutex> g(m);
        return int(segments.size());
    }
};

std::vector<float> samples(int n) { return std::vector<float>(std::size_t(n), 0.25f); }

}  // namespace

class SegmentUploaderTest : public QObject {
    Q_OBJECT

private slots:
    void uploadsOneAtATimeInOrder()
    {
        ScriptedTransport tr;
        // The first reply is the slowest and the second the fastest. If uploads ran side by side,
        // the second would overtake the first and the order checks would fail.
        tr.ok("一", 120);
        tr.ok("二", 10);
        tr.ok("三", 60);
        RecordingEncoder enc;
        LogSink log;
        SegmentUploader up(tr.fn(), enc.fn(), 1, 0.3, log.fn());
        // At 16 kHz these are 1.0, 0.5 and 1.5 s, the lengths that the log lines and the stats
        // show.
        up.submit(samples(16000));
        up.submit(samples(8000));
        up.submit(samples(24000));
        QCOMPARE(up.submitted(), 3);
        const auto r = up.finish(4.0);
        QVERIFY(r.has_value());
        QCOMPARE(r->size(), std::size_t(3));
        QCOMPARE((*r)[0].t, QStringLiteral("一"));
        QCOMPARE((*r)[1].t, QStringLiteral("二"));
        QCOMPARE((*r)[2].t, QStringLiteral("三"));
        QCOMPARE(tr.maxRunning.load(), 1);
        QCOMPARE(tr.files, enc.files);  // sent in encoding order
        // The second upload starts only after the first has used its full 120 ms.
        QVERIFY(tr.startedMs[1] >= tr.startedMs[0] + 120);
        const QStringList lines = log.all();
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("分段上傳：第 1 段 1.0 秒 耗時=")));
        QVERIFY(lines[0].endsWith(QStringLiteral("毫秒 嘗試=1 成功")));
        QVERIFY(lines[1].startsWith(QStringLiteral("分段上傳：第 2 段 0.5 秒 耗時=")));
        QVERIFY(lines[2].startsWith(QStringLiteral("分段上傳：第 3 段 1.5 秒 耗時=")));
        const auto st = up.stats();
        QCOMPARE(st.size(), std::size_t(3));
        QCOMPARE(st[0].n, 1);
        QVERIFY(st[0].ms >= 120);
        QCOMPARE(st[2].secs, 1.5);
        for (const QString& f : enc.files)
            QVERIFY(!QFile::exists(f));
    }

    // The failed segment is encoded once and its file sent twice, so the file has to survive the
    // first failure and is deleted only after the last attempt. The 0.3 s wait lies between the
    // two starts and counts towards the segment's time.
    void retriesOnceAfterTheDelay()
    {
        ScriptedTransport tr;
        tr.fail(Error(ErrorDomain::url, -1001, "timed out"));
        tr.ok("好");
        RecordingEncoder enc;
        LogSink log;
        SegmentUploader up(tr.fn(), enc.fn(), 1, 0.3, log.fn());
        up.submit(samples(16000));
        const auto r = up.finish(4.0);
        QVERIFY(r.has_value());
        QCOMPARE(r->size(), std::size_t(1));
        QCOMPARE(tr.files.size(), 2);
        QCOMPARE(tr.files[0], tr.files[1]);  // the same file again
        QVERIFY(tr.startedMs[1] - tr.startedMs[0] >= 300);
        const QStringList lines = log.all();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("分段上傳：第 1 段 1.0 秒 第 1 次失敗，重試 1 次"));
        QVERIFY(lines[1].endsWith(QStringLiteral("嘗試=2 成功")));
        QVERIFY(up.stats()[0].ms >= 300);  // the wait counts
        QCOMPARE(enc.count(), 1);
        QVERIFY(!QFile::exists(enc.files[0]));
    }

    void givingUp_data()
    {
        QTest::addColumn<int>("kind");  // 0 URL error twice, 1 http 500 twice, 2 404, 3 cancellation, 4 bad reply twice
        QTest::addColumn<int>("attempts");
        // The text the log line gives for the failure, while failReason is the short code that
        // callers read. Several kinds of error share the code "upload".
        QTest::addColumn<QString>("reasonText");
        QTest::addColumn<QString>("failReason");
        QTest::newRow("URL error twice") << 0 << 2 << "URLError" << "upload";
        QTest::newRow("http 500 twice") << 1 << 2 << "CloudError" << "upload";
        QTest::newRow("404: not enabled, no retry") << 2 << 1 << "雲端未開放" << "not_enabled";
        QTest::newRow("cancellation: no retry") << 3 << 1 << "CancellationError" << "upload";
        QTest::newRow("bad reply twice") << 4 << 2 << "CloudError" << "upload";
    }
    void givingUp()
    {
        QFETCH(int, kind);
        QFETCH(int, attempts);
        QFETCH(QString, reasonText);
        QFETCH(QString, failReason);
        ScriptedTransport tr;
        auto err = [&]() -> ServiceError {
            switch (kind) {
            case 0: return Error(ErrorDomain::url, -1004, "cannot connect");
            case 1: return CloudError::http(500);
            case 2: return segNotEnabled();
            case 3: return Cloud::cancellationError();
            default: return CloudError::badReply();
            }
        };
        // The same failure is scripted twice in each row. Where no retry is due, the second stays
        // unused, and the number of files sent shows it.
        tr.fail(err());
        tr.fail(err());
        RecordingEncoder enc;
        LogSink log;
        SegmentUploader up(tr.fn(), enc.fn(), 1, 0.05, log.fn());
        up.submit(samples(32000));
        // The second segment is submitted only once the first has failed for good. Submitted
        // earlier, it would only test a segment that was already waiting.
        QVERIFY(TestSupport::waitUntil([&] { return up.pending() == 0; }, 3000));
        up.submit(samples(16000));  // skipped: no encoding, no line
        QVERIFY(!up.finish(2.0).has_value());
        QCOMPARE(up.failReason(), failReason);
        QCOMPARE(tr.files.size(), attempts);
        QCOMPARE(enc.count(), 1);
        const QStringList lines = log.all();
        QCOMPARE(lines.size(), attempts);  // a retry line per retry plus the give-up line
        QVERIFY(lines.last().startsWith(QStringLiteral("分段上傳：第 1 段 2.0 秒 耗時=")));
        QVERIFY(lines.last().endsWith(QStringLiteral("毫秒 嘗試=%1 失敗（%2），放棄分段改整段").arg(attempts).arg(reasonText)));
        const auto st = up.stats();
        // The failed segment has an entry in the stats, the skipped one has none.
        QCOMPARE(st.size(), std::size_t(1));
        QCOMPARE(st[0].ok, false);
        QCOMPARE(st[0].attempts, attempts);
        QVERIFY(!QFile::exists(enc.files[0]));
    }

    // One failed encoding ends it for all: the second segment isn't encoded, nothing is uploaded,
    // and neither a log line nor a stats entry is made. Only the reason "encode" tells what
    // happened.
    void encodeFailureEndsSegmentingQuietly()
    {
        ScriptedTransport tr;
        RecordingEncoder enc;
        enc.failAll = true;
        LogSink log;
        SegmentUploader up(tr.fn(), enc.fn(), 1, 0.3, log.fn());
        up.submit(samples(100));
        up.submit(samples(100));
        QVERIFY(!up.finish(2.0).has_value());
        QCOMPARE(up.failReason(), QStringLiteral("encode"));
        QVERIFY(tr.files.isEmpty());
        QCOMPARE(enc.count(), 1);
        QVERIFY(log.all().isEmpty());
        QVERIFY(up.stats().empty());
    }

    // The second upload needs 700 ms and finish waits only 300. The first result is kept in
    // done(), but finish returns nothing, since an incomplete list is of no use as a result.
    void finishDeadlineDropsTheLateResult()
    {
        ScriptedTransport tr;
        tr.ok("a");
        tr.ok("late", 700);
        RecordingEncoder enc;
        LogSink log;
        SegmentUploader up(tr.fn(), enc.fn(), 1, 0.3, log.fn());
        up.submit(samples(160));
        up.submit(samples(160));
        QElapsedTimer t;
        t.start();
        QVERIFY(!up.finish(0.3).has_value());
        // The lower bound allows 10 ms for timer rounding. The upper one lies under the 700 ms of
        // the upload, so finish can't have waited for it.
        QVERIFY(t.elapsed() >= 290 && t.elapsed() < 650);
        QCOMPARE(up.failReason(), QStringLiteral("timeout"));
        // Lets the late upload come to its end, so the checks below see that its result was
        // dropped and its file deleted all the same.
        QVERIFY(TestSupport::waitUntil([&] { return up.pending() == 0; }, 3000));
        QCOMPARE(up.done().size(), std::size_t(1));  // the late one is dropped
        QCOMPARE(up.stats().size(), std::size_t(1));
        QCOMPARE(log.all().size(), 1);
        QVERIFY(!QFile::exists(enc.files[1]));
        QCOMPARE(up.failReason(), QStringLiteral("timeout"));  // set once
    }

    void finishEdges()
    {
        ScriptedTransport tr;
        RecordingEncoder enc;
        {
            SegmentUploader up(tr.fn(), enc.fn());
            // Nothing submitted counts as success with an empty list, which is not the same as the
            // missing value after a failure.
            const auto r = up.finish(4.0);
            QVERIFY(r.has_value());
            QVERIFY(r->empty());
        }
        {
            SegmentUploader up(tr.fn(), enc.fn());
            // The first reason stays and the second call is ignored. With a failure already set,
            // finish returns at once instead of using its 4 seconds.
            up.markFailed(QStringLiteral("cancel"));
            up.markFailed(QStringLiteral("timeout"));
            QElapsedTimer t;
            t.start();
            QVERIFY(!up.finish(4.0).has_value());
            QVERIFY(t.elapsed() < 100);
            QCOMPARE(up.failReason(), QStringLiteral("cancel"));
        }
    }

    void destroyingStopsTheUploadInFlight()
    {
        std::atomic<bool> sawStop{false};
        RecordingEncoder enc;
        QElapsedTimer t;
        t.start();
        {
            SegmentUploader up(
                [&](const QString&, std::stop_token st) -> Outcome<SegResult> {
                    // Leaves the loop only when a stop is requested, so without one the test would
                    // hang here. The destructor has to ask for the stop and wait for this call to
                    // return, as sawStop is read right after the block.
                    while (!st.stop_requested())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    sawStop = true;
                    return Error(ErrorDomain::url, -999, "cancelled");
                },
                enc.fn());
            up.submit(samples(10));
            up.submit(samples(10));
            // Makes sure the first segment is in progress before the uploader is destroyed, with
            // the second still waiting behind it.
            QVERIFY(TestSupport::waitUntil([&] { return enc.count() == 1; }, 2000));
        }
        QVERIFY(sawStop);
        QVERIFY(t.elapsed() < 2000);
        QCOMPARE(enc.count(), 1);  // the second segment was skipped
    }

    // ---- SegResult ----

    void parse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("sRaw");
        QTest::addColumn<QString>("g");
        QTest::newRow("plain") << QByteArray("{\"t\":\"你好\",\"s\":1.25,\"g\":\"a/b\"}") << true << "你好" << "1.25" << "a/b";
        QTest::newRow("exponent kept as written") << QByteArray("{\"t\":\"x\",\"s\":3e2,\"g\":\"\"}") << true << "x" << "3e2" << "";
        QTest::newRow("blanks around the number") << QByteArray("{\"t\":\"x\", \"s\" :\t -0.50 ,\"g\":\"y\"}") << true << "x" << "-0.50" << "y";
        QTest::newRow("trailing zeros kept") << QByteArray("{\"g\":\"y\",\"s\":2.000,\"t\":\"x\"}") << true << "x" << "2.000" << "y";
        QTest::newRow("s as string") << QByteArray("{\"t\":\"x\",\"s\":\"1\",\"g\":\"y\"}") << false << "" << "" << "";
        QTest::newRow("s missing") << QByteArray("{\"t\":\"x\",\"g\":\"y\"}") << false << "" << "" << "";
        QTest::newRow("t not a string") << QByteArray("{\"t\":5,\"s\":1,\"g\":\"y\"}") << false << "" << "" << "";
        QTest::newRow("g missing") << QByteArray("{\"t\":\"x\",\"s\":1}") << false << "" << "" << "";
        QTest::newRow("array") << QByteArray("[{\"t\":\"x\",\"s\":1,\"g\":\"y\"}]") << false << "" << "" << "";
        QTest::newRow("not json") << QByteArray("<html>busy</html>") << false << "" << "" << "";
        // The byte 0xFF can't occur in UTF-8, so the whole reply is refused rather than read with
        // a replacement character.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"t\":\"\xff\",\"s\":1,\"g\":\"y\"}") << false << "" << "" << "";
        QTest::newRow("empty") << QByteArray() << false << "" << "" << "";
        // Accepted with 7, although the s at the top level is a string: a numeric s inside a
        // nested object counts too.
        QTest::newRow("numeric s elsewhere") << QByteArray("{\"t\":\"x\",\"s\":\"a\",\"g\":\"y\",\"m\":{\"s\":7}}") << true << "x" << "7" << "y";
    }
    void parse()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        const auto r = SegResult::parse(body);
        QCOMPARE(r.has_value(), ok);
        // The other columns are read only for rows that parse, because r holds nothing to compare
        // otherwise.
        if (ok) {
            QFETCH(QString, t);
            QFETCH(QString, sRaw);
            QFETCH(QString, g);
            QCOMPARE(r->t, t);
            QCOMPARE(r->sRaw, sRaw);
            QCOMPARE(r->g, g);
        }
    }

    void jsonList()
    {
        QCOMPARE(SegResult::jsonText({}), QStringLiteral("[]"));
        const auto a = SegResult::parse("{\"t\":\"你好\",\"s\":1.25,\"g\":\"a/b\"}");
        const auto b = SegResult::parse("{\"t\":\"q\\\"\\n\",\"s\":3e2,\"g\":\"\\u0001\"}");
        QVERIFY(a && b);
        const QString text = SegResult::jsonText({*a, *b});
        // The numbers go back exactly as they came, so 3e2 is not rewritten as 300. The slash
        // stays plain, while the quote, the newline and the control character are escaped.
        QCOMPARE(text, QStringLiteral("[{\"t\":\"你好\",\"s\":1.25,\"g\":\"a/b\"},{\"t\":\"q\\\"\\n\",\"s\":3e2,\"g\":\"\\u0001\"}]"));
        // The same text again, as Base64 of its UTF-8 bytes.
        QCOMPARE(SegResult::jsonData({*a, *b}), QString::fromLatin1(text.toUtf8().toBase64()));
        // What goes back parses to the same results.
        const QJsonArray arr = QJsonDocument::fromJson(text.toUtf8()).array();
        QCOMPARE(arr.size(), 2);
        QCOMPARE(arr[0].toObject().value("t").toString(), QStringLiteral("你好"));
        QCOMPARE(arr[1].toObject().value("s").toDouble(), 300.0);
    }

    // ---- SegRace ----

    void raceResumesOnce_data()
    {
        QTest::addColumn<int>("taskMs");
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("value");
        // The task time is in milliseconds, the limit in seconds: 100 against 600 ms lets the task
        // win, 600 against 150 ms the limit.
        QTest::newRow("task first") << 100 << 0.6 << true;
        QTest::newRow("time-out first") << 600 << 0.15 << false;
        QTest::newRow("task already done") << 0 << 0.3 << true;
    }
    void raceResumesOnce()
    {
        QFETCH(int, taskMs);
        QFETCH(double, limit);
        QFETCH(bool, value);
        std::promise<int> p;
        std::shared_future<int> f = p.get_future().share();
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(taskMs));
            p.set_value(42);
        });
        std::atomic<int> resumes{0};
        std::atomic<int> got{-1};
        QElapsedTimer t;
        t.start();
        SegRace::run<int>([&](std::optional<int> v) {
            ++resumes;
            got = v ? *v : 0;
        }, f, limit);
        QVERIFY(TestSupport::waitUntil([&] { return resumes.load() > 0; }, 3000));
        const qint64 at = t.elapsed();
        // 42 is the task's value and 0 stands for a time-out. The starting -1 would mean that the
        // callback never set anything.
        QCOMPARE(got.load(), value ? 42 : 0);
        if (value)
            QVERIFY(at < qint64(limit * 1000));
        else
            QVERIFY(at >= qint64(limit * 1000) - 5 && at < taskMs);
        producer.join();
        // Waits until the loser of the race is through as well, whether task or timer. A second
        // resume would have happened by now and made the count 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(int(limit * 1000) + 50));
        QCOMPARE(resumes.load(), 1);
    }

    // A promise destroyed without a value makes its future ready with an exception, which get()
    // would throw. Both run and wait have to turn that into an empty result instead of letting it
    // out.
    void raceWithABrokenTaskResumesWithNothing()
    {
        std::shared_future<int> f;
        {
            std::promise<int> p;
            f = p.get_future().share();
        }  // broken: never a value
        std::atomic<int> resumes{0};
        std::atomic<bool> empty{false};
        SegRace::run<int>([&](std::optional<int> v) {
            ++resumes;
            empty = !v.has_value();
        }, f, 0.1);
        QVERIFY(TestSupport::waitUntil([&] { return resumes.load() > 0; }, 2000));
        QVERIFY(empty);
        QCOMPARE(SegRace::wait<int>(f, 0.05), std::optional<int>());
        // By now the 0.1 s limit has passed too, so a timer that resumed a second time would be
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCOMPARE(resumes.load(), 1);
    }
};

SHUOJIAN_TEST_MAIN(SegmentUploaderTest)
#include "test_segment_uploader.moc"
