// The final transcription against the stand-in service: the speculative hit (no /transcribe), the
// segments plus tail, the tail failing twice and falling back to the whole recording under the same
// X-Rec-Id, 503 three times with its waits, 400 once, offline, junk and a dropped connection, and a
// cancellation between attempts.
#include "cloud/Cloud.h"
#include "cloud/SegmentSession.h"
#include "cloud/Tr.h"
#include "dictation/FinalTranscription.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Paths.h"
#include "tests/support/LogCapture.h"
#include "cloud/Usage.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <thread>

using StandIn::Reply;

namespace {

// Speech is a 0.3-amplitude tone, silence faint noise; frames of 512 samples.
std::vector<float> speechThenPauses(const std::vector<std::pair<bool, int>>& parts) {
    std::vector<float> s;
    // The fixed seed makes the noise identical on every run, so the session finds its cuts at the
    // same places.
    quint32 seed = 7;
    for (const auto& [speech, frames] : parts)
        for (int i = 0; i < frames * 512; ++i) {
            // Unsigned 32-bit arithmetic wraps by definition, and the generator relies on that.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits give a value from 0 up to 1; shifted by a half and scaled, the
            // noise stays within about ±0.001, some 300 times below the tone.
            const float noise = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.002f;
            // The sample index runs over the whole signal, pauses included, and at 16000 samples a
            // second gives a 220 Hz tone.
            const double n = double(s.size());
            s.push_back(speech ? float(0.3 * std::sin(2 * M_PI * 220 * n / 16000)) + noise : noise);
        }
    return s;
}

// Each call rewrites the same path. The 4096 bytes are not real audio, which is enough because the
// replies are scripted and do not depend on the upload. The file is closed when the function
// returns, so the caller finds all bytes on disk.
QString takeFile() {
    const QString path = TestSupport::sandboxRoot() + QStringLiteral("/rec-take.m4a");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(4096, 'm'));
    return path;
}

}  // namespace

// Each test scripts the replies, builds a FinalTranscription with make(), runs it on inputs() and
// then judges the result by three traces: the requests the server recorded, the waits asked for
// and the log lines. A session from cutSession() selects the segments-plus-tail road; without one
// the whole recording is sent.
class FinalTranscriptionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CloudTestService> cloud;
    // Points into cloud and owns nothing, so it is valid only while cloud lives.
    StandIn::Server* server = nullptr;
    LogSink log;
    TestSettings settings;
    // Built from settings, so it must stay declared after it: members are initialised in
    // declaration order.
    Usage usage{settings};
    // Guards waits, which the default sleep in make() appends to and init() clears.
    std::mutex waitsLock;
    std::vector<double> waits;

    // Without a sleep of its own, a test gets one that notes the requested seconds and returns
    // true at once, so the next attempt follows without delay and waits shows the backoff.
    // cancelBetweenAttempts passes a real sleep instead.
    FinalTranscription make(Cloud::RetrySleep sleep = {}) {
        FinalTranscription::Requests r;
        r.cloud = &cloud->client();
        r.usage = &usage;
        r.log = log.fn();
        r.sleep = sleep ? sleep : Cloud::RetrySleep([this](std::stop_token, double s) {
            std::lock_guard g(waitsLock);
            waits.push_back(s);
            return true;
        });
        return FinalTranscription(r);
    }

    FinalTranscription::Inputs inputs(std::shared_ptr<SegmentSession> session = {}, std::shared_ptr<PauseGuessJob> job = {}) {
        FinalTranscription::Inputs in;
        in.file = takeFile();
        in.script = QStringLiteral("hant");
        in.session = std::move(session);
        in.speculativeJob = std::move(job);
        in.times = std::make_shared<FinTimes>();
        // Fixed, ordered moments: start at 10, last voice at 11.5, stop at 12. The holder is new
        // for each call, so one run's timings do not reach another's.
        in.times->hotAt = 10;
        in.times->stopAt = 12;
        in.times->lastVoiceAt = 11.5;
        in.recId = QStringLiteral("0123456789abcdef0123");
        in.multiline = QStringLiteral("1");
        // Two characters, which is the 原生字數=2 that the log checks expect.
        in.caption = QStringLiteral("灰字");
        in.localTextFlag = true;
        return in;
    }

    // A session with two cuts whose segments the uploader already has.
    std::shared_ptr<SegmentSession> cutSession() {
        // The upload function answers locally, so no segment reaches the server. The counter sits
        // behind a shared_ptr because an atomic cannot be copied while the callable may be, and
        // copies must go on counting together.
        auto uploader = std::make_shared<SegmentUploader>(
            [n = std::make_shared<std::atomic<int>>(0)](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> {
                // Counts from 1 in call order: the first upload gives 第1段 and g/1, the second 第2段
                // and g/2. segmentsThenTail relies on these numbers to check the order in X-Segs.
                const int i = ++*n;
                return SegResult{QStringLiteral("第%1段").arg(i), QStringLiteral("1.5"), QStringLiteral("g/%1").arg(i)};
            },
            &SegmentSession::encode);
        auto s = std::make_shared<SegmentSession>(true, QStringLiteral("hant"), uploader);
        // A frame is 512 samples, or 32 ms, so this is 0.32 s of silence, 3.52 s of tone, a 0.8 s
        // pause, 3.52 s of tone, another 0.8 s pause and 0.96 s of tone. The two pauses give the
        // two cuts, and the last tone is left as the tail.
        const auto pcm = speechThenPauses({{false, 10}, {true, 110}, {false, 25}, {true, 110}, {false, 25}, {true, 30}});
        // All audio goes in before close, flush and finish, so the cuts and their results are
        // settled when a test receives the session.
        s->feed(pcm.data(), qsizetype(pcm.size()));
        s->close();
        s->flush();
        (void)uploader->finish(4.0);  // the segments are in and their files gone
        return s;
    }

    std::vector<StandIn::RecordedRequest> transcribes() { return server->requests("/transcribe"); }

private slots:
    void initTestCase() {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
        QVERIFY(server->isListening());
    }
    void cleanupTestCase() {
        // Cleared before the service it points into is destroyed.
        server = nullptr;
        cloud.reset();
    }
    // Runs before every test function and data row, so request counts, waits and log searches
    // cover one run of the code.
    void init() {
        cloud->reset();
        // Answers any request for which no reply is queued. Tests use it as the success after
        // their queued failures.
        server->setDefault("/transcribe", Reply::json(200, "{\"text\":\"好\"}"));
        std::lock_guard g(waitsLock);
        waits.clear();
        log.lines.clear();
    }

    // The reply that settled the take reaches the dictation's holder; a failed attempt before it
    // leaves nothing behind, and a take without output language empties the holder.
    void settlingReplyReachesTheHolder() {
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"hi\",\"translated\":true,\"out_lang\":\"en\",\"source_text\":\"嗨\"}"));
        auto in = inputs();
        in.outLang = QStringLiteral("en");
        // The holder is shared, so the test can read through its own pointer what run() stored.
        in.lastReply = std::make_shared<TrLast>();
        auto r = make().run(in, {});
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QStringLiteral("hi"));
        QCOMPARE(server->count("/transcribe"), 2);
        QCOMPARE(in.lastReply->get().value_or(Tr::Response()).sourceText.value_or(QString()), QStringLiteral("嗨"));

        // The holder still has the first run's reply here. With no output language the second run
        // has to empty it, even though the new reply says it was translated.
        in.outLang.reset();
        server->enqueue("/transcribe", Reply::json(200, "{\"text\":\"hi\",\"translated\":true,\"out_lang\":\"en\"}"));
        r = make().run(in, {});
        QVERIFY(r.ok());
        QVERIFY(!in.lastReply->get());
    }

    // The guess is ready before run() starts. Its text becomes the result, its receipt goes to
    // /commit, and the segment uploads are called off.
    void speculativeHitSendsNoRequest() {
        auto session = cutSession();
        auto job = std::make_shared<PauseGuessJob>();
        std::promise<PauseGuessJob::Value> p;
        job->value = p.get_future().share();
        job->task = Task::run([](std::stop_token) {});
        Tr::Response resp;
        resp.text = QStringLiteral("先算的字");
        // The response is stored before the promise is fulfilled, so whoever wakes on the future
        // already finds it.
        job->setResp(resp);
        p.set_value(std::make_pair(QStringLiteral("先算的字"), QStringLiteral("rcpt-1")));
        auto in = inputs(session, job);
        in.outLang = QStringLiteral("en");
        in.lastReply = std::make_shared<TrLast>();
        const auto r = make().run(in, {});
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QStringLiteral("先算的字"));
        // The commit is sent in the background and may still be on its way when run() returns, so
        // the test waits for it before reading its body.
        QVERIFY(server->waitForRequests("/commit", 1));
        QCOMPARE(server->count("/transcribe"), 0);
        QCOMPARE(QJsonDocument::fromJson(server->requests("/commit")[0].body).object().value("spec").toString(), QStringLiteral("rcpt-1"));
        QVERIFY(log.find("先算：命中（等了 ").endsWith(" 毫秒），背景 /commit"));
        const QString summary = log.find("出字計時：");
        QVERIFY(summary.startsWith("出字計時：路徑=先算命中｜"));
        // The take was settled without segments or tail, so the summary must not show timings for
        // them.
        QVERIFY(!summary.contains("前面各段好") && !summary.contains("尾巴送出"));
        QCOMPARE(in.lastReply->take()->text, QStringLiteral("先算的字"));
        // The session was passed in to show this: a hit cancels its uploader, because the segments
        // are no longer needed.
        QCOMPARE(session->uploader()->failReason(), QStringLiteral("cancel"));
    }

    // run() waits up to 2 s for the guess, then cancels its task and takes the normal road, here
    // one tail request answered with the default 好. The wait is real, so this test takes about two
    // seconds.
    void lateSpeculationIsAMiss() {
        auto session = cutSession();
        auto job = std::make_shared<PauseGuessJob>();
        auto p = std::make_shared<std::promise<PauseGuessJob::Value>>();
        job->value = p->get_future().share();
        job->task = Task::run([p](std::stop_token st) {
            // 2.1 s lies just past the 2 s limit, so the guess cannot win. Cancelling ends the
            // sleep early, and the promise is still fulfilled afterwards.
            sleepFor(st, 2.1);  // answers after the race, unless cancelled first
            p->set_value(std::make_pair(QStringLiteral("晚了"), QStringLiteral("r")));
        });
        const auto r = make().run(inputs(session, job), {});
        QVERIFY(r.ok());
        QCOMPARE(r.value(), QStringLiteral("好"));
        QVERIFY(job->task->isCancelled());
        QCOMPARE(log.count("先算：2 秒沒回來或失敗，改走一般流程"), 1);
        QCOMPARE(server->count("/transcribe"), 1);
    }

    void segmentsThenTail() {
        auto session = cutSession();
        QCOMPARE(session->cutCount(), 2);
        const auto r = make().run(inputs(session), {});
        QVERIFY(r.ok());
        const auto reqs = transcribes();
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0].header("X-Rec-Id").value_or(""), QByteArray("0123456789abcdef0123"));
        // X-Segs is base64 around a JSON array, one object per segment in spoken order.
        const QJsonArray segs = QJsonDocument::fromJson(QByteArray::fromBase64(reqs[0].header("X-Segs").value_or(""))).array();
        QCOMPARE(segs.size(), 2);
        QCOMPARE(segs[0].toObject().value("t").toString(), QStringLiteral("第1段"));
        QCOMPARE(segs[1].toObject().value("t").toString(), QStringLiteral("第2段"));
        // The signal ends in 30 frames of tone, so the tail is not silent.
        QCOMPARE(reqs[0].header("X-Tail-Silent").value_or(""), QByteArray("0"));
        QVERIFY(reqs[0].header("X-Local").has_value());
        QCOMPARE(log.find("灰字上傳："), QStringLiteral("灰字上傳：請求=尾巴 原生字數=2 送出=是 旗標=開"));
        const QString summary = log.find("出字計時：");
        QVERIFY2(summary.startsWith("出字計時：路徑=分段 2 段＋尾巴｜") && summary.contains("｜停止→前面各段好="), qPrintable(summary));
        QVERIFY(summary.contains("｜尾巴送出→回應="));
    }

    // The tail gets two attempts, both carrying X-Segs. Then the whole recording goes out as a
    // fresh request: its attempt number restarts at 1 and it names no previous error or segments.
    // With both queued 503s used up, it receives the default reply.
    void tailFailingTwiceFallsBackWhole() {
        auto session = cutSession();
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        server->enqueue("/transcribe", Reply::json(503, "{}"));
        auto in = inputs(session);
        const auto r = make().run(in, {});
        QVERIFY(r.ok());
        const auto reqs = transcribes();
        QCOMPARE(reqs.size(), std::size_t(3));
        QCOMPARE(reqs[1].header("X-Attempt").value_or(""), QByteArray("2"));
        QCOMPARE(reqs[1].header("X-Prev-Err").value_or(""), QByteArray("http503"));
        QVERIFY(reqs[1].header("X-Segs").has_value());
        QCOMPARE(reqs[2].header("X-Attempt").value_or(""), QByteArray("1"));
        QVERIFY(!reqs[2].header("X-Prev-Err").has_value());
        QVERIFY(!reqs[2].header("X-Segs").has_value());
        // The record id has to survive the change of road, so that all three requests name the
        // same take.
        for (const auto& q : reqs)
            QCOMPARE(q.header("X-Rec-Id").value_or(""), QByteArray("0123456789abcdef0123"));
        // One wait, between the two tail attempts; the switch to the whole recording follows
        // without another.
        QCOMPARE(waits, std::vector<double>{1.0});
        QVERIFY(log.find("分段：尾巴失敗（").endsWith("），改送整段"));
        QVERIFY(log.find("出字計時：").startsWith("出字計時：路徑=尾巴失敗，改整段｜"));
        QVERIFY(log.find("出字計時：").contains("｜尾巴送出→回應="));
    }

    // A positive status is sent as such, -1 stands for a 200 whose body is not JSON, and -2 for a
    // reply broken off midway. An empty error column means the run must succeed.
    void wholeRecordingErrors_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error");
        QTest::newRow("503 three times") << QList<int>{503, 503, 503} << 3 << "http 503";
        QTest::newRow("400 once") << QList<int>{400} << 1 << "http 400";
        QTest::newRow("junk") << QList<int>{-1} << 1 << "badReply";
        // Only the first reply is queued, so the retry receives the default text: two requests and
        // a success.
        QTest::newRow("connection dropped, then text") << QList<int>{-2} << 2 << "";
    }
    void wholeRecordingErrors() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, requests);
        QFETCH(QString, error);
        for (int s : statuses) {
            if (s == -1) {
                server->enqueue("/transcribe", Reply::json(200, "<html>oops"));
            } else if (s == -2) {
                Reply cut = Reply::json(200, "{\"text\":\"斷了又斷了又斷了\"}");
                // Far fewer bytes than the body has, so the client cannot receive a complete reply
                // before the connection closes.
                cut.closeAfterBytes = 5;
                server->enqueue("/transcribe", cut);
            } else {
                server->enqueue("/transcribe", Reply::json(s, "{}"));
            }
        }
        const auto r = make().run(inputs(), {});
        const auto reqs = transcribes();
        QCOMPARE(int(reqs.size()), requests);
        // Attempts count up from 1, and X-Prev-Err appears from the second on, because the first
        // has no failure to report.
        for (int i = 0; i < requests; ++i) {
            QCOMPARE(reqs[std::size_t(i)].header("X-Attempt").value_or(""), QByteArray::number(i + 1));
            QCOMPARE(reqs[std::size_t(i)].header("X-Prev-Err").has_value(), i > 0);
        }
        if (error.isEmpty()) {
            QVERIFY(r.ok());
            QVERIFY(log.find("出字計時：").startsWith("出字計時：路徑=整段｜"));
            return;
        }
        QVERIFY(!r.ok());
        const Cloud::CloudError* e = r.error().cloud();
        QVERIFY(e);
        if (error.startsWith("http")) {
            QCOMPARE(e->kind(), Cloud::CloudError::Kind::http);
            // "http " is five characters long, so mid(5) turns "http 503" into "503".
            QCOMPARE(QString::number(e->status()), error.mid(5));
            if (requests == 3) {
                QCOMPARE(reqs[1].header("X-Prev-Err").value_or(""), QByteArray("http503"));
                QCOMPARE(reqs[2].header("X-Prev-Err").value_or(""), QByteArray("http503"));
                // Three attempts have two waits between them, 1 s and then 2 s; nothing is waited
                // for after the last failure.
                QCOMPARE(waits, (std::vector<double>{1.0, 2.0}));
            }
        } else {
            QCOMPARE(e->kind(), Cloud::CloudError::Kind::badReply);
        }
        // The timing summary belongs to delivered text, so a failed run must not log one.
        QCOMPARE(log.count("出字計時："), 0);
    }

    // A replaced transcribe function takes the server out of the test and counts its calls. URL
    // error -1009 must come back as the offline kind after a single call.
    void offlineIsNotRetried() {
        FinalTranscription::Requests r;
        int calls = 0;
        r.transcribe = [&](const Cloud::TranscribeRequest&, std::stop_token) -> Cloud::Outcome<Cloud::TranscribeResult> {
            ++calls;
            return Error(ErrorDomain::url, -1009, QStringLiteral("offline"));
        };
        r.log = log.fn();
        auto in = inputs();
        // With the flag off the log still counts the caption's two characters, but reports them as
        // not sent and gives the flag as the reason.
        in.localTextFlag = false;
        const auto out = FinalTranscription(r).run(in, {});
        QCOMPARE(calls, 1);
        QVERIFY(!out.ok() && out.error().cloud());
        QCOMPARE(out.error().cloud()->kind(), Cloud::CloudError::Kind::offline);
        QCOMPARE(log.find("灰字上傳："), QStringLiteral("灰字上傳：請求=整段 原生字數=2 送出=否（旗標關） 旗標=關"));
    }

    // Cancelled while waiting between the two tail attempts: the tail file goes, no whole-recording
    // request follows, and the cancellation comes back.
    void cancelBetweenAttempts() {
        const auto tails = [] { return QDir(Paths::privateTempFolder()).entryList({"seg-*.m4a"}, QDir::Files).size(); };
        // Taken before the session exists and compared at the end, so files left by earlier tests
        // do not matter.
        const qsizetype before = tails();
        auto session = cutSession();
        // Set as the default rather than queued, so any request after the first would fail too and
        // show up in the count.
        server->setDefault("/transcribe", Reply::json(503, "{}"));
        std::stop_source stop;
        // The stop is requested from inside the wait, which places the cancellation between the
        // two attempts on every run. sleepFor then sees the stopped token and returns without
        // sleeping its full time.
        const auto r = make([&](std::stop_token st, double s) {
                           stop.request_stop();
                           return sleepFor(st, s);
                       }).run(inputs(session), stop.get_token());
        QVERIFY(!r.ok());
        QVERIFY(r.error().isCancellation());
        QCOMPARE(server->count("/transcribe"), 1);
        // A cancelled wait must not be taken for a failed tail, since that is what leads to
        // sending the whole recording.
        QCOMPARE(log.count("分段：尾巴失敗"), 0);
        // Lets go of the session first, so files it might still hold are not counted as left
        // behind.
        session.reset();
        QCOMPARE(tails(), before);
    }
};

SHUOJIAN_TEST_MAIN(FinalTranscriptionTest)
#include "test_final_transcription.moc"
