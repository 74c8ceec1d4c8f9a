// The capture core: conversion to 16 kHz mono, level meter, sinks, preroll, first-buffer
// callback, closing, and the backup side writer with its cap and write errors.
#include "audio/CafSide.h"
#include "audio/CaptureCore.h"
#include "audio/LevelMeter.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cmath>
#include <csignal>
#include <future>
#include <sys/resource.h>

namespace {

// Builds interleaved samples with the same value on each channel, so frame 5 of a stereo buffer
// sits at indices 10 and 11. The offset is the number of frames already made: passing the running
// total keeps the sine's phase continuous from one buffer to the next.
std::vector<float> tone(qint64 frames, int channels, double rate, qint64 offset, float amp = 0.5f) {
    std::vector<float> v(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = amp * float(std::sin(2 * M_PI * 300 * double(i + offset) / rate));
    return v;
}

// Stands in for a speech request and keeps what append receives in arrival order, so a test can
// tell which preroll buffers were handed over and which came in directly.
struct Collector : SpeechAudioRequest {
    std::vector<ConvertedBuffer> got;
    void append(const ConvertedBuffer& b) override { got.push_back(b); }
};

}  // namespace

// Tests call ingest by hand, with no audio device, and build their own core, meter or side writer.
// What they share is the folder and the file counter, so a test must take new names from them
// rather than reuse a path.
class TestCaptureCore : public QObject {
    Q_OBJECT
    QString dir;
    // Goes up with each call of fresh. Two tests also put its value in a backup folder name, so
    // there fresh has to run first or the folder would repeat an earlier one.
    int n = 0;
    // The counter is raised before use, so the first path is f1. Data rows of one test run the
    // same code again and still get separate files.
    QString fresh(const QString& ext) { return dir + QStringLiteral("/f%1.").arg(++n) + ext; }

private slots:
    // Creating a take does not make its folder, as takeCannotBeCreated shows, so the folder must
    // exist before the first core is built.
    void initTestCase() {
        dir = TestSupport::sandboxRoot() + "/capture";
        QVERIFY(QDir().mkpath(dir));
    }

    // 48 kHz to 16 kHz is a plain 3:1 ratio, while 44.1 kHz gives 441:160 and leaves a fraction in
    // every 1024-frame buffer. The stereo rows add the mixdown to mono.
    void convertsToTake_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("44.1 kHz mono") << 44100.0 << 1;
        QTest::newRow("44.1 kHz stereo") << 44100.0 << 2;
        QTest::newRow("48 kHz mono") << 48000.0 << 1;
        QTest::newRow("48 kHz stereo") << 48000.0 << 2;
    }
    // Follows one tone through each output of the core: frame counter, sink, level meter, AAC take
    // and CAF backup. The outputs must agree on the length, and the backup must also hold the
    // right signal.
    void convertsToTake() {
        QFETCH(double, rate);
        QFETCH(int, channels);
        const QString take = fresh("m4a");
        // Nobody makes this folder beforehand: the core has to create it, and the mode check
        // further down expects 0700 on it.
        const QString backup = dir + QStringLiteral("/backups%1/take.caf").arg(n);
        QStringList log;
        auto made = CaptureCore::create(take, backup, [&](const QString& l) { log << l; });
        QVERIFY(made.ok());
        auto core = made.value();
        qint64 sinkSamples = 0;
        int sinkCalls = 0;
        // The sink gets converted 16 kHz samples, not the input, so its total has to match
        // frames(). A failing QVERIFY in a lambda leaves only the lambda; the test body runs on
        // with the failure recorded.
        core->addSink([&](const float* p, qint64 count) {
            QVERIFY(p && count > 0);
            sinkSamples += count;
            ++sinkCalls;
        });
        const int buffers = 150;  // ~3.2 s at 48 kHz
        qint64 in = 0;
        for (int b = 0; b < buffers; ++b) {
            auto buf = tone(1024, channels, rate, in);
            core->ingest(AudioBuffer{buf.data(), 1024, AudioFormat{rate, channels}});
            in += 1024;
        }
        // 150 buffers are 153600 frames, which makes 51200 at 48 kHz and about 55727.9 at 44.1
        // kHz. One 44.1 kHz buffer gives 371.52 frames; cutting that to 371 each time would end 78
        // frames short, so the tolerance of one frame proves that the fraction is carried between
        // buffers.
        const double exact = double(in) * 16000 / rate;
        QVERIFY2(std::abs(double(core->frames()) - exact) <= 1.0, qPrintable(QString::number(core->frames())));
        QCOMPARE(sinkSamples, core->frames());
        QCOMPARE(sinkCalls, buffers);
        // Without prepare, the first buffer has to build the converter, which counts as one
        // rebuild. The other 149 have the same format and must reuse it.
        QCOMPARE(core->fmtRebuilds(), 1);
        // A 0.5-amplitude sine has mean square 0.125: about -9.03 dB.
        QVERIFY2(std::abs(core->levelDb() - float(10 * std::log10(0.125))) < 0.1, qPrintable(QString::number(core->levelDb())));

        // The take is readable only after close, which writes its index, so the file checks come
        // after this line.
        core->close();
        QVERIFY(log.isEmpty());
        auto info = probeAudioFile(take);
        QVERIFY(info.ok());
        QCOMPARE(info.value().codec, QString("aac"));
        QCOMPARE(info.value().sampleRate, 16000);
        QCOMPARE(info.value().channels, 1);
        // 2 ms is 32 samples at 16 kHz, far less than the 1024 samples of an AAC frame. The stated
        // length must therefore leave out the padding of the last frame.
        QVERIFY(std::abs(info.value().durationSec - exact / 16000) < 0.002);
        QCOMPARE(TestSupport::fileMode(take), 0600);

        auto caf = readCaf(backup);
        QVERIFY(caf.ok());
        QCOMPARE(caf.value().frames(), core->frames());
        QCOMPARE(caf.value().sampleRate, 16000.0);
        QCOMPARE(TestSupport::fileMode(backup), 0600);
        QCOMPARE(TestSupport::fileMode(QFileInfo(backup).absolutePath()), 0700);
        // The converted tone itself, not just its length: 300 Hz at the same level.
        const auto& s = caf.value().samples;
        // Samples 8000 to 23999 are the second from 0.5 s to 1.5 s, clear of both ends. It holds
        // 300 whole periods, so the mean square of a 0.5 amplitude sine is 0.5² / 2 = 0.125 with
        // no part period to disturb it.
        double ms = 0;
        for (size_t i = 8000; i < 24000; ++i) ms += double(s[i]) * s[i];
        QVERIFY(std::abs(ms / 16000 - 0.125) < 0.005);
    }

    void formatChangeRebuildsOnce() {
        auto core = CaptureCore::create(fresh("m4a"), std::nullopt, {}).value();
        // Builds the converter ahead of the first buffer, so 44.1 kHz mono then starts without a
        // rebuild. Only the later switch to 48 kHz stereo may count.
        QVERIFY(core->prepare({44100, 1}));
        qint64 in44 = 0, in48 = 0;
        for (int b = 0; b < 20; ++b) {
            auto buf = tone(1024, 1, 44100, in44);
            core->ingest({buf.data(), 1024, {44100, 1}});
            in44 += 1024;
        }
        QCOMPARE(core->fmtRebuilds(), 0);  // prepared for it
        for (int b = 0; b < 20; ++b) {
            auto buf = tone(1024, 2, 48000, in48);
            core->ingest({buf.data(), 1024, {48000, 2}});
            in48 += 1024;
        }
        QCOMPARE(core->fmtRebuilds(), 1);
        // 20480 frames at each rate give 7430.39 + 6826.67 = 14257.06. The tolerance is two frames
        // instead of one because each of the two converters can leave its own fraction behind.
        const double exact = in44 * 16000.0 / 44100 + in48 * 16000.0 / 48000;
        QVERIFY2(std::abs(double(core->frames()) - exact) <= 2.0, qPrintable(QString::number(core->frames())));
        core->close();
    }

    void badFormatsAreDropped_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("0 Hz") << 0.0 << 1;
        QTest::newRow("0 channels") << 48000.0 << 0;
        // NaN compares false with everything, so a check such as rate <= 0 does not catch it; it
        // needs its own row.
        QTest::newRow("NaN rate") << double(NAN) << 1;
        QTest::newRow("negative rate") << -44100.0 << 2;
    }
    // A refused buffer must leave no trace: no frames, no sink call, no converter rebuild, and the
    // first-buffer callback still unused for the next good one.
    void badFormatsAreDropped() {
        QFETCH(double, rate);
        QFETCH(int, channels);
        auto core = CaptureCore::create(fresh("m4a"), std::nullopt, {}).value();
        int first = 0, sinks = 0;
        core->setOnFirst([&] { ++first; });
        core->addSink([&](const float*, qint64) { ++sinks; });
        // Holds 1024 frames of up to two channels, so the stereo row describes memory that really
        // exists.
        std::vector<float> buf(2048, 0.25f);
        core->ingest({buf.data(), 1024, {rate, channels}});
        QCOMPARE(core->frames(), qint64(0));
        QCOMPARE(first, 0);
        QCOMPARE(sinks, 0);
        QCOMPARE(core->fmtRebuilds(), 0);
        // The next good buffer goes through and is the first one.
        core->ingest({buf.data(), 1024, {48000, 1}});
        QCOMPARE(first, 1);
        QVERIFY(core->frames() > 0);
        core->close();
    }

    void droppedOversizedBufferIsNotTheFirst() {
        // A buffer the core refuses (absurd length) must not use up the first-buffer callback.
        auto core = CaptureCore::create(fresh("m4a"), std::nullopt, {}).value();
        int first = 0;
        core->setOnFirst([&] { ++first; });
        std::vector<float> buf(1024, 0.1f);
        // About 1.1 million million frames are claimed for a vector of 1024 floats, so the refusal
        // has to rest on the count alone. The cast comes before the shift because shifting a
        // 32-bit int by 40 is undefined.
        core->ingest({buf.data(), qint64(1) << 40, {48000, 1}});  // never read: refused up front
        QCOMPARE(first, 0);
        QCOMPARE(core->frames(), qint64(0));
        core->ingest({buf.data(), 1024, {48000, 1}});
        QCOMPARE(first, 1);
        core->close();
    }

    void onFirstRunsOnceOutsideTheLock() {
        auto core = CaptureCore::create(fresh("m4a"), std::nullopt, {}).value();
        // Atomic because the callback runs on the worker thread. framesSeen can stay a plain
        // integer: it is read only after the future is ready, and that orders the worker's writes
        // before the read.
        std::atomic<int> first{0};
        qint64 framesSeen = -1;
        // Reading the core from the callback would deadlock if the lock were still held.
        core->setOnFirst([&] {
            ++first;
            framesSeen = core->frames();
        });
        // Ingesting on a second thread lets this one wait with a limit, so a callback stuck on the
        // lock is recorded as a failed check after 10 seconds.
        auto run = std::async(std::launch::async, [&] {
            std::vector<float> buf(1024, 0.1f);
            for (int i = 0; i < 50; ++i) core->ingest({buf.data(), 1024, {48000, 1}});
        });
        QVERIFY(run.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        QCOMPARE(first.load(), 1);
        // The starting value of -1 would show that the callback never ran. Above zero means the
        // first buffer was already converted and counted when the callback was called.
        QVERIFY(framesSeen > 0);
        core->close();
    }

    void prerollAndAttach() {
        auto core = CaptureCore::create(fresh("m4a"), std::nullopt, {}).value();
        std::vector<float> buf(1024);
        // Each buffer is filled with its own number divided by 1000, so a sample tells which
        // buffer it came from. 250 is 50 more than the preroll keeps, and the input is already 16
        // kHz mono, so the values arrive unchanged.
        for (int b = 0; b < 250; ++b) {
            std::fill(buf.begin(), buf.end(), float(b) / 1000.0f);
            core->ingest({buf.data(), 1024, {16000, 1}});
        }
        QCOMPARE(core->prerollCount(), 200);
        auto req = std::make_shared<Collector>();
        // Attaching hands over the whole preroll during the call and empties it, so the request
        // has the earlier speech before any new buffer reaches it.
        core->attach(req);
        QCOMPARE(int(req->got.size()), 200);
        QCOMPARE(req->got.front()->at(100), 0.0f);             // oldest first
        QCOMPARE(req->got.back()->at(100), 199.0f / 1000.0f);  // buffers after 200 were dropped
        QCOMPARE(core->prerollCount(), 0);
        core->ingest({buf.data(), 1024, {16000, 1}});
        QCOMPARE(int(req->got.size()), 201);  // fed directly now
        // A null request detaches, and from then on buffers gather in the preroll again. With
        // nothing attached, the same call throws the gathered buffers away, as the last count of 0
        // shows.
        core->attach(nullptr);
        core->ingest({buf.data(), 1024, {16000, 1}});
        QCOMPARE(core->prerollCount(), 1);  // collects again
        core->attach(nullptr);
        QCOMPARE(core->prerollCount(), 0);
        core->close();
    }

    void closedCoreIgnoresBuffers() {
        const QString take = fresh("m4a");
        const QString backup = dir + "/closed/take.caf";
        auto core = CaptureCore::create(take, backup, {}).value();
        int sinks = 0;
        core->addSink([&](const float*, qint64) { ++sinks; });
        auto buf = tone(1600, 1, 16000, 0);
        // 1600 samples hold exactly 30 periods of 300 Hz, so repeating one buffer joins without a
        // jump. Twenty of them make 32000 frames, or 2 s, and with no rate conversion the count is
        // exact.
        for (int i = 0; i < 20; ++i) core->ingest({buf.data(), 1600, {16000, 1}});
        const qint64 frames = core->frames();
        QCOMPARE(frames, qint64(32000));
        core->close();
        QVERIFY(core->isClosed());
        core->ingest({buf.data(), 1600, {16000, 1}});
        QCOMPARE(core->frames(), frames);
        QCOMPARE(sinks, 20);
        // The backup stays on disk, closed and valid, holding what was written.
        QVERIFY(core->backup() && !core->backup()->stopped() && !core->backup()->isOpen());
        auto caf = readCaf(backup);
        QVERIFY(caf.ok());
        QCOMPARE(caf.value().frames(), frames);
        QVERIFY(std::abs(probeAudioFile(take).value().durationSec - 2.0) < 0.002);
    }

    // The take decides whether a core exists at all: if it cannot be opened, create fails with the
    // system's errno and leaves no backup file behind.
    void takeCannotBeCreated() {
        auto made = CaptureCore::create(dir + "/missing/dir/take.m4a", dir + "/b/x.caf", {});
        QVERIFY(!made.ok());
        QCOMPARE(made.error().domain, ErrorDomain::posix);
        QCOMPARE(made.error().code, qint64(ENOENT));
        QVERIFY(!QFile::exists(dir + "/b/x.caf"));
    }

    void levelMeter_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("expectDb");
        QTest::newRow("nothing pushed") << 0 << 0.0f << -160.0f;
        QTest::newRow("silence") << 3200 << 0.0f << -160.0f;
        // A constant 0.1 has a mean square of 0.01, and 10 · log10(0.01) is -20 dB.
        QTest::newRow("0.1 over the full ring") << 1600 << 0.1f << -20.0f;
        // With only 160 samples in, the divisor must be the filled part. Dividing by all 1600
        // places would give 0.001, which reads as -30 dB.
        QTest::newRow("0.1 for 160 samples divides by 160") << 160 << 0.1f << -20.0f;
        QTest::newRow("full scale") << 5000 << 1.0f << 0.0f;
        // The mean square of 1e-18 would be -180 dB; the result stops at the floor of -160, the
        // same value as for silence or no samples.
        QTest::newRow("below the floor") << 1600 << 1e-9f << -160.0f;
    }
    void levelMeter() {
        QFETCH(int, count);
        QFETCH(float, value);
        QFETCH(float, expectDb);
        LevelMeter m;
        std::vector<float> v(size_t(count), value);
        m.push(v.data(), count);
        QVERIFY2(std::abs(m.levelDb() - expectDb) < 0.01f, qPrintable(QString::number(m.levelDb())));
    }

    void levelMeterSlidesAndResums() {
        LevelMeter m;
        std::vector<float> loud(1600, 0.5f), quiet(1600, 0.05f);
        m.push(loud.data(), 1600);
        // These 800 samples replace the oldest 800 loud ones. The window then sums to 800 · 0.25 +
        // 800 · 0.0025 = 202, and 202 / 1600 gives about -8.99 dB.
        m.push(quiet.data(), 800);  // half the window now quiet
        const double expect = 10 * std::log10((800 * 0.25 + 800 * 0.0025) / 1600);
        QVERIFY(std::abs(m.levelDb() - expect) < 0.01);
        // After more than 160 000 samples the sum is recomputed from the ring.
        LevelMeter r;
        std::vector<float> noise(160001);
        // Changing values make the running sum gather rounding error as samples enter and leave,
        // which a constant signal might hide.
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = float(std::sin(double(i) * 0.37)) * 0.3f;
        r.push(noise.data(), 160000);
        // 160000 samples are exactly at the limit and must not trigger the recount yet. The single
        // sample that follows does, and sets the counter back to 0.
        QCOMPARE(r.sinceFix, qint64(160000));
        r.push(noise.data() + 160000, 1);
        QCOMPARE(r.sinceFix, qint64(0));
        double exact = 0;
        for (double v : r.ring) exact += v;
        QCOMPARE(r.sum, exact);
        QCOMPARE(r.filled, 1600);
    }

    void backupCap_data() {
        QTest::addColumn<double>("maxSeconds");
        QTest::addColumn<QString>("message");
        // The message shows whole seconds, so a cap of 0.1 s reads as 0.
        QTest::newRow("0.1 s") << 0.1 << QString("旁寫備份：超過 0 秒上限，停止旁寫並刪除");
        QTest::newRow("2 s") << 2.0 << QString("旁寫備份：超過 2 秒上限，停止旁寫並刪除");
    }
    // Checks both sides of the cap: a write that ends exactly on it is kept, and one frame more
    // ends the backup and deletes its file. With 2 s the cap is 2 · 16000 = 32000 frames.
    void backupCap() {
        QFETCH(double, maxSeconds);
        QFETCH(QString, message);
        QStringList log;
        const QString path = fresh("caf");
        auto side = CafSide::create(path, [&](const QString& l) { log << l; }, maxSeconds);
        QVERIFY(side);
        const qint64 cap = qint64(maxSeconds * 16000);
        QCOMPARE(side->maxFrames(), cap);
        std::vector<float> buf(size_t(cap), 0.2f);
        side->write(buf.data(), cap - 100);
        side->write(buf.data(), 100);  // exactly at the cap: written
        QCOMPARE(side->frames(), cap);
        QVERIFY(!side->stopped());
        QVERIFY(log.isEmpty());
        side->write(buf.data(), 1);  // past it: stop and delete
        QVERIFY(side->stopped());
        QCOMPARE(log, QStringList{message});
        // The stop reason is the logged message without its prefix, so the expected text is cut by
        // the prefix length.
        QCOMPARE(side->stopReason(), message.mid(QString("旁寫備份：").size()));
        QVERIFY(!QFile::exists(path));
        // A stopped writer ignores further audio: no second log line and no change to the frame
        // count, so callers may go on writing.
        side->write(buf.data(), 1);
        QCOMPARE(log.size(), 1);
        QCOMPARE(side->frames(), cap);
    }

    void backupCapOf600Seconds() {
        QStringList log;
        auto side = CafSide::create(fresh("caf"), [&](const QString& l) { log << l; }, 600);
        QVERIFY(side);
        QCOMPARE(side->maxFrames(), qint64(9600000));
        // One write that is a single frame too long, 9600001 against 600 · 16000, has to stop the
        // backup by itself, with no earlier write to come near the cap.
        std::vector<float> big(9600001, 0.0f);
        side->write(big.data(), qint64(big.size()));
        QCOMPARE(log, QStringList{"旁寫備份：超過 600 秒上限，停止旁寫並刪除"});
    }

    void backupWriteErrorDeletesIt() {
        QStringList log;
        const QString path = fresh("caf");
        auto side = CafSide::create(path, [&](const QString& l) { log << l; }, 600);
        QVERIFY(side);
        std::vector<float> buf(16000, 0.3f);
        side->write(buf.data(), 16000);
        QCOMPARE(side->frames(), qint64(16000));
        // A file-size limit makes the next write fail for real (EFBIG).
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // The default action of SIGXFSZ ends the process. Ignored, the write returns EFBIG, which
        // is the error the side writer has to handle.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered, so the old value can be put back without special rights.
        struct rlimit small = old;
        // With 16-bit samples the first 16000 frames take 32000 bytes plus a header and fit below
        // 40000. The second write would need more than 64000 in all and fails.
        small.rlim_cur = 40000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        side->write(buf.data(), 16000);
        // The limit holds for the whole process, so it is lifted before any check: a failing
        // QVERIFY returns at once and would leave it in place for later tests.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(side->stopped());
        QCOMPARE(log, QStringList{QStringLiteral("旁寫備份：寫入失敗（%1），停止旁寫並刪除").arg(EFBIG)});
        QVERIFY(!QFile::exists(path));
        side->write(buf.data(), 16000);
        QCOMPARE(side->frames(), qint64(16000));
        QCOMPARE(log.size(), 1);
    }

    // Whether the take was finished whole is known at its close: a file-size limit plays the full
    // disk that cuts the file before its index, and the close reports that; a take written whole
    // reports success. Nothing is known while the core is open.
    void closeReportsHowTheTakeWasFinished_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("room") << false;
        QTest::newRow("full disk") << true;
    }
    void closeReportsHowTheTakeWasFinished() {
        QFETCH(bool, full);
        const QString take = fresh("m4a");
        const QString backup = dir + QStringLiteral("/finish%1/take.caf").arg(n);
        auto core = CaptureCore::create(take, backup, {}).value();
        const auto buf = tone(48000, 1, 48000, 0);  // one second
        core->ingest({buf.data(), 48000, {48000, 1}});
        // The backup's audio has to be in its file before the limit drops. A write beyond 1024
        // bytes after that would fail, and the last check would miss some of the 16000 frames.
        core->syncWrites();
        // While the core is open the result is an empty optional, which is different from holding
        // a failure.
        QVERIFY(!core->finished());
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (full) {
            struct rlimit small = old;
            small.rlim_cur = 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        core->close();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        const std::optional<Status> done = core->finished();
        QVERIFY(done.has_value());
        QCOMPARE(done->ok(), !full);
        QCOMPARE(checkPlayable(take).ok(), !full);
        if (full)
            QCOMPARE(done->error().code, qint64(EFBIG));
        // The backup, written as the audio came, stays whole either way.
        QCOMPARE(readCaf(backup).value().frames(), qint64(16000));
        // A second close must keep the first result, also after a failed finish.
        core->close();
        QCOMPARE(core->finished()->ok(), !full);
    }

    void backupCannotBeCreated() {
        QStringList log;
        const QString blocker = dir + "/blocker";
        // A plain file where the folder should be makes the path fail with ENOTDIR. Unlike missing
        // write permission, this stops root as well.
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        auto side = CafSide::create(blocker + "/take.caf", [&](const QString& l) { log << l; }, 600);
        QVERIFY(!side);
        QCOMPARE(log, QStringList{QStringLiteral("旁寫備份：建不出檔案（%1），這段不備份").arg(ENOTDIR)});
        // A core goes on without it.
        auto core = CaptureCore::create(fresh("m4a"), blocker + "/take.caf", [&](const QString& l) { log << l; });
        QVERIFY(core.ok());
        // A failed backup is logged and then done without; unlike a failed take, it does not make
        // create return an error.
        QVERIFY(!core.value()->hasBackup());
        core.value()->close();
    }
};

SHUOJIAN_TEST_MAIN(TestCaptureCore)
#include "test_capture_core.moc"
