// End to end: espeak-ng speech through the session's pipe microphone, recorded with segmenting
// on; the stand-in service must receive the segments in speech order, then the tail with X-Segs
// listing their results in order, and the uploaded audio must line up with what was recorded.
#include "common/MicLog.h"
#include "audio/Recorder.h"
#include "cloud/SegmentRequests.h"
#include "cloud/SegmentSession.h"
#include "cloud/Transcribe.h"
#include "platform/media/Decode.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// 16-bit 48 kHz mono for the pipe source.
QByteArray speechRaw(const QString& dir, const QString& name, const QString& text)
{
    const QString wav = dir + "/" + name + ".wav";
    const QString raw = dir + "/" + name + ".raw";
    // execute() waits for the program and returns a negative code when it can't start or crashes,
    // so a missing tool also ends in an empty result, which the caller checks.
    if (QProcess::execute("espeak-ng", {"-v", "en-us", "-s", "165", "-w", wav, text}) != 0)
        return {};
    // Headerless output lets the sentences be joined with silenceRaw() by plain concatenation.
    if (QProcess::execute("sox", {wav, "-t", "raw", "-r", "48000", "-e", "signed-integer", "-b", "16", "-c", "1",
                                  "-L", raw}) != 0)
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The sample count is truncated before doubling, so the length is always whole 16-bit samples:
// 0.02 s gives 960 samples, 1920 bytes.
QByteArray silenceRaw(double seconds) { return QByteArray(int(seconds * 48000) * 2, '\0'); }

// Goes through a file because decodeAudioFile takes a path. A failed write or decode, and audio
// that isn't 16 kHz mono, come back as an empty vector, so callers must check for that before
// comparing samples.
std::vector<float> decodeBody(const QByteArray& body, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(body);
    // Closing flushes QFile's buffer; without it the decoder could read a truncated file.
    f.close();
    auto pcm = decodeAudioFile(path);
    if (!pcm.ok() || pcm.value().channels != 1 || pcm.value().sampleRate != 16000)
        return {};
    return pcm.value().samples;
}

// Normalised correlation of part against ref at offset, over the first n samples of part.
double correlation(const std::vector<float>& ref, const std::vector<float>& part, qint64 offset, std::size_t n)
{
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const qint64 j = offset + qint64(i);
        // Positions outside ref count as silence, so offsets near either end can be tried. The
        // part's samples there still add to yy, which lowers the score unless the part is quiet
        // there too.
        const double x = (j >= 0 && j < qint64(ref.size())) ? ref[std::size_t(j)] : 0.0;
        const double y = part[i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // Dividing by both energies makes the score independent of loudness, from -1 to 1. A side with
    // no energy scores 0 instead of dividing by zero.
    return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
}

// The offset near `expected` (±search) where part fits ref best, and how well.
std::pair<qint64, double> bestFit(const std::vector<float>& ref, const std::vector<float>& part, qint64 expected,
                                  qint64 search)
{
    const std::size_t n = std::min<std::size_t>(part.size(), 16000);  // the first second is plenty
    std::pair<qint64, double> best{expected, -1};
    // A coarse pass in steps of 4 samples keeps the cost down: a search of 1600 takes 801 offsets
    // instead of 3201. On equal scores the strict comparison keeps the earliest.
    for (qint64 off = expected - search; off <= expected + search; off += 4) {
        const double c = correlation(ref, part, off, n);
        if (c > best.second)
            best = {off, c};
    }
    // Fills in the offsets the coarse pass skipped. The upper bound follows best.first, so the
    // loop runs further when a better offset turns up.
    for (qint64 off = best.first - 4; off <= best.first + 4; ++off) {
        const double c = correlation(ref, part, off, n);
        if (c > best.second)
            best = {off, c};
    }
    return best;
}

}  // namespace

class SegmentPipelineSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CloudTestService> cloud;
    // Borrowed from cloud and valid only while that lives. It stays null when initTestCase skips,
    // but a skip there keeps the test functions from running.
    StandIn::Server* server = nullptr;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"))
            QSKIP("needs the test session (scripts/test-session.sh)");
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
        QVERIFY(server->isListening());
    }

    void segmentsThenTailInSpeechOrder()
    {
        const QString dir = TestSupport::sandboxRoot() + "/speech";
        QDir().mkpath(dir);
        const QByteArray s1 = speechRaw(dir, "one", "The quick brown fox jumps over the lazy dog near the river bank today.");
        const QByteArray s2 = speechRaw(dir, "two", "Seven bright green parrots were singing loudly in the morning sun.");
        const QByteArray s3 = speechRaw(dir, "three", "Please remember to send the quarterly report before Friday evening.");
        QVERIFY(!s1.isEmpty() && !s2.isEmpty() && !s3.isEmpty());
        // Each 0.9 s gap is about 28 frames of 512 samples at 16 kHz, well over the 12 silent
        // frames the cutter needs once a segment is long enough.
        const QByteArray script = silenceRaw(0.5) + s1 + silenceRaw(0.9) + s2 + silenceRaw(0.9) + s3 + silenceRaw(1.5);

        // Each reply carries its own number, so the order can be read back later: the third is
        // "第3段" with 3.5 and "g/3".
        for (int i = 1; i <= 12; ++i)
            server->enqueue("/segment", StandIn::Reply::json(200, QStringLiteral("{\"t\":\"第%1段\",\"s\":%1.5,\"g\":\"g/%1\"}").arg(i).toUtf8()));
        server->enqueue("/transcribe", StandIn::Reply::json(200, QStringLiteral("{\"text\":\"全文\"}").toUtf8()));

        auto uploader = std::make_shared<SegmentUploader>(Cloud::segmentTransport(cloud->client(), QStringLiteral("hant")),
                                                          &SegmentSession::encode, 1, 0.3, &MicLog::write);
        SegmentSession session(true, QStringLiteral("hant"), uploader);
        auto recorder = Recorder::create();
        // The sink holds session by reference, so session must outlive the recording; it is
        // declared before recorder for that reason.
        recorder->addSink([&session](const float* samples, qint64 count) { session.feed(samples, qsizetype(count)); });

        // Feed the pipe microphone at real-time pace; keep it fed with silence until told to stop.
        std::atomic<bool> scriptDone{false}, stopFeeding{false};
        std::thread feeder([&] {
            // Opening a FIFO for writing blocks until someone has it open for reading, hence the
            // separate thread.
            const int fd = ::open(qgetenv("SHUOJIAN_TEST_FIFO").constData(), O_WRONLY);
            if (fd < 0)
                return;
            // 960 samples of two bytes, 1920 in all; an even size never splits a sample between
            // writes.
            const qsizetype chunk = 48000 / 50 * 2;  // 20 ms
            const QByteArray quiet = silenceRaw(0.02);
            auto next = std::chrono::steady_clock::now();
            for (qsizetype off = 0; !stopFeeding; off += chunk) {
                const bool inScript = off < script.size();
                const QByteArray piece = inScript ? script.mid(off, chunk) : quiet;
                if (!inScript)
                    scriptDone = true;
                if (::write(fd, piece.constData(), size_t(piece.size())) < 0)
                    break;
                // Sleeping until an absolute time keeps the pace: time spent in write() is not
                // added to each 20 ms step.
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        });

        const Result<QString> take = recorder->record();
        QVERIFY2(take.ok(), qPrintable(take.ok() ? QString() : take.error().describe()));
        QVERIFY(TestSupport::waitUntil([&] { return scriptDone.load(); }, 60000));
        // The recorder stops first, while the feeder still writes silence, so the microphone
        // doesn't run dry during the stop.
        recorder->stop();
        stopFeeding = true;
        feeder.join();

        session.close();
        session.flush();
        // Read only after close() and flush(), because this list is the yardstick for the uploads,
        // the X-Segs entries, the log lines and the audio boundaries.
        const std::vector<int> cuts = session.cuts();
        // Fewer than two cuts would prove nothing about order. More are allowed, since the closing
        // 1.5 s of silence can bring another.
        QVERIFY2(cuts.size() >= 2, qPrintable(QString::number(cuts.size())));
        const auto segs = uploader->finish(4.0);
        QVERIFY2(segs.has_value(), qPrintable(uploader->failReason()));
        QCOMPARE(segs->size(), cuts.size());
        const auto tail = session.tailFile();
        QVERIFY(tail.has_value());
        Cloud::TranscribeRequest request1;
        request1.multiline = QStringLiteral("0");
        request1.script = QStringLiteral("hant");
        // The same id is looked for in mic.log below, so the two must be changed together.
        request1.recId = QStringLiteral("0123456789abcdef0123");
        request1.segmented = true;
        request1.segs = segs;
        request1.tailSilent = tail->silent;
        request1.file = tail->file;
        request1.fresh = true;
        request1.label = QStringLiteral("/transcribe");
        const auto reply = Cloud::transcribe(cloud->client(), request1);
        QVERIFY(reply.ok());
        QCOMPARE(reply.value().text, QStringLiteral("全文"));
        // The tail file is the test's to delete, and only once transcribe() has returned, as the
        // request refers to it.
        removeFileQuietly(tail->file);

        // The requests: every segment, then the tail.
        const auto all = server->requests();
        std::vector<StandIn::RecordedRequest> segReqs, tailReqs;
        for (const auto& r : all) {
            if (r.path == "/segment")
                segReqs.push_back(r);
            else if (r.path == "/transcribe")
                tailReqs.push_back(r);
        }
        QCOMPARE(segReqs.size(), cuts.size());
        QCOMPARE(tailReqs.size(), std::size_t(1));
        // Up to the first /transcribe only segments and traces may appear, so the tail can't go
        // out ahead of the first segment.
        for (const auto& r : all)
            if (r.path == "/transcribe")
                break;
            else
                QVERIFY(r.path == "/segment" || r.path == "/trace");

        // X-Segs lists the results in speech order.
        const auto& t = tailReqs[0];
        // A missing header decodes to an empty array, which the size check then rejects.
        const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromBase64(t.header("X-Segs").value_or(""))).array();
        QCOMPARE(listed.size(), int(cuts.size()));
        for (int i = 0; i < listed.size(); ++i) {
            QCOMPARE(listed[i].toObject().value("t").toString(), QStringLiteral("第%1段").arg(i + 1));
            QCOMPARE(listed[i].toObject().value("g").toString(), QStringLiteral("g/%1").arg(i + 1));
        }
        QCOMPARE(t.header("X-Tail-Silent").value_or(""), QByteArray(tail->silent ? "1" : "0"));

        // The audio: each segment starts where the one before ended, the tail where the last ended.
        const auto whole = session.tailSamplesAfter(0);
        QVERIFY(whole.has_value());
        // ref begins at sample 0 of the recording, so a cut times 512 indexes straight into it.
        const std::vector<float>& ref = whole->samples;
        qint64 start = 0;
        for (std::size_t i = 0; i < segReqs.size(); ++i) {
            const std::vector<float> seg = decodeBody(segReqs[i].body, dir + QStringLiteral("/seg%1.m4a").arg(i));
            QVERIFY(!seg.empty());
            // Cuts are frame numbers counted from the start of the recording. With cuts at 126 and
            // 238, the first segment is 126 * 512 = 64512 samples and the second 121856 - 64512 =
            // 57344.
            const qint64 expectedLen = qint64(cuts[i]) * 512 - start;
            QVERIFY2(std::abs(qint64(seg.size()) - expectedLen) < 1600,
                     qPrintable(QStringLiteral("segment %1: %2 vs %3").arg(i).arg(seg.size()).arg(expectedLen)));
            // The search reaches 1600 samples (0.1 s) either way but only 480 (30 ms) pass, so a
            // moderate shift is reported with its offset and not just as a poor fit.
            const auto [at, fit] = bestFit(ref, seg, start, 1600);
            QVERIFY2(fit > 0.8 && std::abs(at - start) < 480,
                     qPrintable(QStringLiteral("segment %1 fits at %2 (expected %3) with %4").arg(i).arg(at).arg(start).arg(fit)));
            start = qint64(cuts[i]) * 512;
        }
        const std::vector<float> tailPcm = decodeBody(t.body, dir + "/tail.m4a");
        QVERIFY(!tailPcm.empty());
        // A short tail is expected to be filled up to 4800 samples, 0.3 s: with 2000 left after
        // the last cut, the upload should still be about 4800 long.
        const qint64 tailLen = std::max<qint64>(qint64(ref.size()) - start, 4800);
        QVERIFY(std::abs(qint64(tailPcm.size()) - tailLen) < 1600);
        // Silence has no shape to line up, so a silent tail is checked for length alone.
        if (!tail->silent) {
            const auto [at, fit] = bestFit(ref, tailPcm, start, 1600);
            QVERIFY2(fit > 0.8 && std::abs(at - start) < 480, qPrintable(QString::number(fit)));
        }

        // mic.log: one success line per segment, numbered in speech order, then the tail's line.
        MicLog::sync();
        QFile logFile(MicLog::fileURL());
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        QStringList segLines;
        bool tailLogged = false;
        for (const QString& line : QString::fromUtf8(logFile.readAll()).split('\n')) {
            if (line.contains(QStringLiteral("分段上傳：")))
                segLines << line;
            // Matches the first attempt with status 200 only; a tail that succeeded on a retry
            // would not count.
            if (line.contains(QStringLiteral("雲端：POST /transcribe 請求#0123456789abcdef0123 第1次")) && line.contains(QStringLiteral("狀態=200")))
                tailLogged = true;
        }
        // Counts every segment line in the log, so the file must hold none from another recording.
        QCOMPARE(segLines.size(), int(cuts.size()));
        // The ending demands success on the first attempt, so a segment that needed a retry fails
        // here even though its upload arrived.
        for (int i = 0; i < segLines.size(); ++i)
            QVERIFY2(segLines[i].contains(QStringLiteral("分段上傳：第 %1 段 ").arg(i + 1)) && segLines[i].endsWith(QStringLiteral("嘗試=1 成功")),
                     qPrintable(segLines[i]));
        QVERIFY(tailLogged);

        // The segment requests carried the device id and the script, and nothing of the vocabulary.
        for (const auto& r : segReqs) {
            QByteArray firstOurs;
            // Skips headers the network library adds itself and stops at the first x- name. With
            // none present firstOurs stays empty and the comparison fails.
            for (const QByteArray& n : r.headerNames())
                if (n.toLower().startsWith("x-")) {
                    firstOurs = n;
                    break;
                }
            QCOMPARE(firstOurs, QByteArray("X-Device-Id"));
            QCOMPARE(r.header("X-Script").value_or(""), QByteArray("hant"));
            QVERIFY(!r.header("X-Terms").has_value());
        }
    }
};

SHUOJIAN_TEST_MAIN(SegmentPipelineSessionTest)
#include "test_segment_pipeline_session.moc"
