// The media layer: AAC m4a writing, CAF backup writing and reading (also cut short), decoding.
#include "platform/media/AacWriter.h"
#include "platform/media/AvHold.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "platform/media/MediaError.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Channels after the first carry the tone inverted at half level, so swapped or mixed channels
// change the samples. The phase starts at 0 on every call, which is why the tests make one long
// signal and cut it into pieces.
std::vector<float> sine(qint64 n, double freq, double rate, float amp = 0.5f, int channels = 1) {
    std::vector<float> v(size_t(n * channels));
    for (qint64 i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i * channels + c)] = amp * float(std::sin(2 * M_PI * freq * double(i) / rate)) * (c == 0 ? 1.0f : -0.5f);
    return v;
}
// An empty range gives 0 instead of dividing zero by zero.
double rms(const float* p, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(p[i]) * p[i];
    return n ? std::sqrt(s / double(n)) : 0;
}
// Looks for the library in the process's own memory map on Linux, so it reports what is really
// mapped and not what AvHold believes. If the map cannot be opened the answer is false.
bool ffmpegLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavcodec.so");
}
}  // namespace

// Qt Test runs the slots in the order they are declared, and ffmpegOpensOnFirstUse depends on
// that: any test placed before it that writes or decodes audio would already have FFmpeg mapped.
class TestMedia : public QObject {
    Q_OBJECT
    QString dir;

private slots:
    void initTestCase() {
        dir = TestSupport::sandboxRoot() + "/media";
        QVERIFY(QDir().mkpath(dir));
    }

    // FFmpeg is not part of the program's start: the first writer opens it.
    void ffmpegOpensOnFirstUse() {
        QVERIFY(!ffmpegLoaded());
        auto w = AacWriter::create(dir + "/first.m4a");
        QVERIFY(w);
        QVERIFY(ffmpegLoaded());
        const std::vector<float> s = sine(1600, 440, 16000);
        QVERIFY(w.value()->write(s.data(), qint64(s.size())));
        QVERIFY(w.value()->finish());
        QVERIFY(decodeAudioFile(dir + "/first.m4a"));
    }

    // Once nothing uses it any more, FFmpeg is closed again (after a delay, so that a next
    // recording soon after finds it open) and opened anew for the next use.
    void ffmpegClosesOnceUnusedAndOpensAgain() {
        // A delay of 0.4 s lets the waits below be fractions of a second. The setting is static
        // and outlives this test, so the last line puts the default back.
        AvHold::setCloseDelay(0.4);
        const QString path = dir + "/again.m4a";
        {
            // The writer lives only inside this block. When it is destroyed nothing uses FFmpeg
            // any more, and the delay starts to count.
            auto w = AacWriter::create(path);
            QVERIFY(w);
            const std::vector<float> s = sine(16000, 440, 16000);
            QVERIFY(w.value()->write(s.data(), qint64(s.size())));
            QVERIFY(w.value()->finish());
        }
        QVERIFY(AvHold::loaded());  // within the delay
        QTest::qWait(150);
        QVERIFY(decodeAudioFile(path));  // a use within the delay starts it anew
        // 150 + 300 ms is already more than 400 ms since the writer went away, but only 300 ms
        // since the decoding. FFmpeg is still loaded only if that use restarted the delay.
        QTest::qWait(300);
        QVERIFY(AvHold::loaded());
        {
            AvHold held;  // a hold keeps it open however long
            // Longer than the whole delay, so only the hold can keep the library open here.
            QTest::qWait(600);
            QVERIFY(AvHold::loaded());
        }
        QVERIFY(TestSupport::waitUntil([] { return !AvHold::loaded(); }, 3000));
        // AvHold's own state is not enough: the library must be gone from the memory map too, or
        // closing would free nothing.
        QVERIFY(!ffmpegLoaded());  // unmapped, not only forgotten

        auto again = AacWriter::create(dir + "/again2.m4a");
        QVERIFY(again);
        QVERIFY(ffmpegLoaded());
        const std::vector<float> s = sine(8000, 440, 16000);
        QVERIFY(again.value()->write(s.data(), qint64(s.size())));
        QVERIFY(again.value()->finish());
        again.value().reset();
        auto pcm = decodeAudioFile(dir + "/again2.m4a");
        QVERIFY(pcm);
        // The decoder returns whole frames, so 8000 samples come back as 8 · 1024 = 8192. The
        // allowance of 1100 covers one frame of padding and a little more.
        QVERIFY(std::abs(qint64(pcm.value().samples.size()) - 8000) < 1100);
        AvHold::setCloseDelay(AvHold::kCloseDelay);
    }

    void aacRoundTrip_data() {
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<int>("chunk");
        // 333 shares no boundary with the 1024-sample frame, so the writer has to carry leftovers
        // between calls. The input takes 120 full pieces and a last one of 40 samples.
        QTest::newRow("2.5 s in odd chunks") << qint64(40000) << 333;
        QTest::newRow("one big write, not a frame multiple") << qint64(16000 * 3 + 17) << 100000;
        // 500 samples never fill a frame while writing, so it is up to finish to pad and write the
        // only one.
        QTest::newRow("shorter than one frame") << qint64(500) << 7;
    }
    void aacRoundTrip() {
        QFETCH(qint64, samples);
        QFETCH(int, chunk);
        const QString path = dir + "/take.m4a";
        auto w = AacWriter::create(path);
        QVERIFY2(w.ok(), qPrintable(w.ok() ? QString() : w.error().describe()));
        // The file must be private from the moment it exists, before any sound is in it. The same
        // check after finish shows that closing leaves the mode alone.
        QCOMPARE(TestSupport::fileMode(path), 0600);
        const auto input = sine(samples, 440, 16000);
        for (qint64 i = 0; i < samples; i += chunk)
            QVERIFY(w.value()->write(input.data() + i, std::min<qint64>(chunk, samples - i)).ok());
        QCOMPARE(w.value()->samplesWritten(), samples);
        QVERIFY(w.value()->finish().ok());
        // Finishing a second time and writing after the finish both return errors, so a caller
        // cannot mistake late samples for stored ones.
        QVERIFY(!w.value()->finish().ok());  // once only
        QVERIFY(!w.value()->write(input.data(), 1).ok());

        auto info = probeAudioFile(path);
        QVERIFY(info.ok());
        QCOMPARE(info.value().codec, QString("aac"));
        QCOMPARE(info.value().sampleRate, 16000);
        QCOMPARE(info.value().channels, 1);
        // The stated length has to follow the samples, not the frames: 500 samples are 31.25 ms,
        // while the frame holding them lasts 64 ms, well outside the tolerance of 2 ms.
        QVERIFY2(std::abs(info.value().durationSec - double(samples) / 16000) < 0.002,
                 qPrintable(QString::number(info.value().durationSec)));
        QCOMPARE(TestSupport::fileMode(path), 0600);

        auto pcm = decodeAudioFile(path);
        QVERIFY(pcm.ok());
        QCOMPARE(pcm.value().sampleRate, 16000.0);
        QCOMPARE(pcm.value().channels, 1);
        // The decoder keeps the padding of the last AAC frame.
        QVERIFY2(pcm.value().frames() >= samples && pcm.value().frames() < samples + 1024, qPrintable(QString::number(pcm.value().frames())));
        if (samples >= 16000) {
            // The middle of the tone survives the codec with about its level.
            const size_t mid = size_t(samples / 2);
            // Measures 8000 samples around the middle, away from the codec's start and the padded
            // end. They hold 220 whole periods of 440 Hz, and 0.5 / √2 is about 0.354. The
            // condition above keeps the range inside the signal.
            const double got = rms(pcm.value().samples.data() + mid - 4000, 8000);
            QVERIFY2(std::abs(got - 0.5 / std::sqrt(2.0)) < 0.05, qPrintable(QString::number(got)));
        }
    }

    void aacErrors() {
        auto missing = AacWriter::create(dir + "/no/such/folder/take.m4a");
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().domain, ErrorDomain::posix);
        QCOMPARE(missing.error().code, qint64(ENOENT));

        // The folder exists, so the failure comes from the rate and carries the media domain, not
        // an errno like the missing folder.
        auto badRate = AacWriter::create(dir + "/x.m4a", 0);
        QVERIFY(!badRate.ok());
        QCOMPARE(badRate.error().domain, MediaError::domain);

        // A path with a colon is a file name, not a protocol.
        const QString odd = dir + "/http:odd.m4a";
        auto w = AacWriter::create(odd);
        QVERIFY(w.ok());
        const auto s = sine(4000, 300, 16000);
        QVERIFY(w.value()->write(s.data(), qint64(s.size())).ok());
        QVERIFY(w.value()->finish().ok());
        QVERIFY(probeAudioFile(odd).ok());
    }

    // Samples far outside -1…1 (the encoder never finishes those unclamped), infinities and NaN,
    // whole frames at once and in odd pieces, give a complete file of the right length: full scale
    // for the huge values, silence for the rest. The test's time-out is the guard.
    void aacHostileSamplesFinish_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("piece");
        QTest::addColumn<double>("level");  // RMS of the decoded sound: full scale, or silence
        constexpr float inf = std::numeric_limits<float>::infinity();
        // 20000 hands over the whole signal in one write, and 333 splits it into 61 writes that
        // cut across frames, so the samples must be cleaned on both ways into the encoder.
        for (int piece : {20000, 333}) {
            const QByteArray tail = piece == 20000 ? " whole" : " pieces";
            QTest::newRow("1e8" + tail) << 1e8f << piece << 1.0;
            QTest::newRow("-1e9" + tail) << -1e9f << piece << 1.0;
            QTest::newRow("float max" + tail) << std::numeric_limits<float>::max() << piece << 1.0;
            // An infinity counts as no number and becomes silence, while the largest finite float
            // is clamped to full scale.
            QTest::newRow("+inf" + tail) << inf << piece << 0.0;
            QTest::newRow("-inf" + tail) << -inf << piece << 0.0;
            QTest::newRow("NaN" + tail) << std::nanf("") << piece << 0.0;
        }
    }
    void aacHostileSamplesFinish() {
        QFETCH(float, value);
        QFETCH(int, piece);
        QFETCH(double, level);
        const QString path = dir + "/hostile.m4a";
        std::vector<float> s(20000);  // 1.25 s
        // The sign changes every 40 samples, which is a 200 Hz square wave at 16 kHz. Clamped to
        // ±1 it has an RMS of 1.0, the level expected in the data rows.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (i / 40) % 2 ? value : -value;
        auto w = AacWriter::create(path);
        QVERIFY(w.ok());
        for (size_t at = 0; at < s.size(); at += size_t(piece))
            QVERIFY(w.value()->write(s.data() + at, qint64(std::min(s.size() - at, size_t(piece)))).ok());
        QCOMPARE(w.value()->samplesWritten(), qint64(s.size()));
        QVERIFY(w.value()->finish().ok());
        const Result<PcmAudio> pcm = decodeAudioFile(path);
        QVERIFY(pcm.ok());
        // 20000 samples need 20 frames, or 20480 samples with padding, so an allowance of 2048
        // accepts the padding but not a file that lost a good part of its sound.
        QVERIFY(std::abs(double(pcm.value().frames()) - 20000.0) < 2048);
        // Clamped, the square wave comes back at full scale (the codec rounds its corners); as
        // silence when its samples were not numbers.
        const std::vector<float>& out = pcm.value().samples;
        // Leaves out 2048 samples at each end, where the codec's start and the padding would pull
        // the level down. Only the steady middle is measured.
        const double r = rms(out.data() + 2048, out.size() - 4096);
        QVERIFY2(std::abs(r - level) < 0.2, qPrintable(QString::number(r)));
    }

    // A backup whose header cannot be written (a full disk, or a file size limit) leaves no
    // 0-byte file behind.
    void cafCreateThatCannotWriteLeavesNoFile_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("tmpfs") << QByteArray("tmpfs");
        QTest::newRow("file size limit") << QByteArray("limit");
    }
    void cafCreateThatCannotWriteLeavesNoFile() {
        QFETCH(QByteArray, kind);
        // Static because each data row calls the function anew; the rows then work in different
        // folders.
        static int n = 0;
        const QString folder = dir + QStringLiteral("/caf-disk-%1").arg(++n);
        // Only the tmpfs row uses the helper to run out of space; the other row makes its own
        // failure with the process limit below. Where the machine cannot provide the disk, the row
        // is skipped with the reason given.
        FullDisk disk(kind == "tmpfs" ? kind : QByteArray("injected"), folder);
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString path = folder + "/take.caf";
        // Declared before the branches so that both can assign it. It holds an error until then.
        Result<std::unique_ptr<CafWriter>> w = MediaError::make(MediaError::NotOpen, {});
        if (kind == "tmpfs") {
            // The disk is filled before create runs, so it is the header, the first thing written,
            // that finds no room.
            QVERIFY(disk.fill());
            w = CafWriter::create(path, 16000, 1);
        } else {
            // RLIMIT_FSIZE 0: every write(2) fails with EFBIG (SIGXFSZ ignored), root or not.
            rlimit old {};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit none = old;
            none.rlim_cur = 0;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
            // Only this call runs under the limit. It is lifted straight after, before any check,
            // because it would also stop other writes of the test process.
            w = CafWriter::create(path, 16000, 1);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(!w.ok());
        // An error alone is not enough: a file left empty would look like a backup to whoever
        // lists the folder, so create has to remove it.
        QVERIFY(!QFile::exists(path));
    }

    void aacNotFinishedLeavesNoValidFile() {
        const QString path = dir + "/abandoned.m4a";
        {
            // The writer is destroyed at the end of this block without finish, as when a recording
            // is dropped. The file remains, and either a decoding error or zero frames is
            // accepted.
            auto w = AacWriter::create(path);
            QVERIFY(w.ok());
            const auto s = sine(16000, 300, 16000);
            QVERIFY(w.value()->write(s.data(), qint64(s.size())).ok());
        }
        QVERIFY(QFile::exists(path));
        QVERIFY(!decodeAudioFile(path).ok() || decodeAudioFile(path).value().frames() == 0);
    }

    void cafRoundTrip_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("16 kHz mono") << 16000.0 << 1;
        QTest::newRow("44.1 kHz stereo") << 44100.0 << 2;
    }
    void cafRoundTrip() {
        QFETCH(double, rate);
        QFETCH(int, channels);
        const QString path = dir + "/backup.caf";
        auto w = CafWriter::create(path, rate, channels);
        QVERIFY(w.ok());
        QCOMPARE(TestSupport::fileMode(path), 0600);
        // The counts are in frames, so the stereo row holds 20000 values, and the first three are
        // the left, right and left samples of frames 0 and 1.
        auto input = sine(10000, 1000, rate, 0.7f, channels);
        input[0] = 1.5f;   // clipped
        input[1] = -2.0f;  // clipped
        input[2] = NAN;    // silence
        QVERIFY(w.value()->write(input.data(), 4000).ok());
        // The pointer moves by samples and the count is in frames: the second write starts at
        // value 4000 for mono and 8000 for stereo.
        QVERIFY(w.value()->write(input.data() + 4000 * channels, 6000).ok());
        QCOMPARE(w.value()->framesWritten(), qint64(10000));
        QVERIFY(w.value()->close().ok());
        QVERIFY(!w.value()->write(input.data(), 1).ok());

        auto pcm = readCaf(path);
        QVERIFY(pcm.ok());
        QCOMPARE(pcm.value().sampleRate, rate);
        QCOMPARE(pcm.value().channels, channels);
        QCOMPARE(pcm.value().frames(), qint64(10000));
        // The 16-bit range is not symmetric. 1.5 is clipped to 32767 and reads back as 32767 /
        // 32768, while -2.0 becomes -32768 and reads back as exactly -1.
        QCOMPARE(pcm.value().samples[0], 32767.0f / 32768.0f);
        QCOMPARE(pcm.value().samples[1], -1.0f);
        QCOMPARE(pcm.value().samples[2], 0.0f);
        // Turning a float into 16 bits may move it by up to one step, 1/32768. The three special
        // values at the start are checked above and left out.
        for (size_t i = 3; i < input.size(); ++i)
            QVERIFY2(std::abs(pcm.value().samples[i] - input[i]) <= 1.0f / 32768.0f, qPrintable(QString::number(i)));

        // FFmpeg reads the same file as 16-bit little-endian PCM with the same samples.
        auto info = probeAudioFile(path);
        QVERIFY(info.ok());
        QCOMPARE(info.value().codec, QString("pcm_s16le"));
        QCOMPARE(info.value().sampleRate, int(rate));
        QCOMPARE(info.value().channels, channels);
        auto dec = decodeAudioFile(path);
        QVERIFY(dec.ok());
        QCOMPARE(dec.value().samples.size(), pcm.value().samples.size());
        QCOMPARE(dec.value().samples[100], pcm.value().samples[100]);
    }

    // A writer killed mid-recording: the data size is still open (-1) and the file may end in
    // the middle of a frame.
    void cafCutShort_data() {
        // A frame takes 2 bytes in mono and 4 in stereo, and only whole frames count. Losing 5
        // bytes in stereo removes one frame and damages the next, so 3000 becomes 2998.
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("dropBytes");
        QTest::addColumn<qint64>("expectFrames");
        QTest::newRow("mono, whole") << 1 << 0 << qint64(3000);
        QTest::newRow("mono, half a sample cut") << 1 << 1 << qint64(2999);
        QTest::newRow("stereo, one channel cut") << 2 << 2 << qint64(2999);
        QTest::newRow("stereo, three bytes cut") << 2 << 3 << qint64(2999);
        QTest::newRow("stereo, one frame and a byte") << 2 << 5 << qint64(2998);
    }
    void cafCutShort() {
        QFETCH(int, channels);
        QFETCH(int, dropBytes);
        QFETCH(qint64, expectFrames);
        const QString path = dir + "/live.caf";
        const QString copy = dir + "/crashed.caf";
        auto w = CafWriter::create(path, 16000, channels);
        QVERIFY(w.ok());
        const auto input = sine(3000, 500, 16000, 0.3f, channels);
        // The row that drops no bytes expects all 3000 frames in a copy made before close, so
        // write must pass the audio on to the file instead of keeping it until the end.
        QVERIFY(w.value()->write(input.data(), 3000).ok());
        // Snapshot while still open, as a crash would leave it.
        QFile::remove(copy);
        // QFile::copy refuses to overwrite, so the copy from the row before has to be removed
        // first.
        QVERIFY(QFile::copy(path, copy));
        QVERIFY(w.value()->close().ok());
        QFile f(copy);
        QVERIFY(f.resize(f.size() - dropBytes));

        // With the data size still open, the frame count has to come from the file's length,
        // rounded down to whole frames. Both the info call and the full read must reach the same
        // number.
        auto info = readCafInfo(copy);
        QVERIFY(info.ok());
        QCOMPARE(info.value().frames, expectFrames);
        auto pcm = readCaf(copy);
        QVERIFY(pcm.ok());
        QCOMPARE(pcm.value().frames(), expectFrames);
        for (size_t i = 0; i < pcm.value().samples.size(); ++i)
            QVERIFY(std::abs(pcm.value().samples[i] - input[i]) <= 1.0f / 32768.0f);
        // FFmpeg drops the damaged last packet but still reads the rest.
        auto dec = decodeAudioFile(copy);
        QVERIFY(dec.ok());
        QVERIFY(dec.value().frames() <= expectFrames && dec.value().frames() >= expectFrames - 4096);
    }

    void cafChunkedReadAndStatedSizeBeyondEnd() {
        const QString path = dir + "/chunks.caf";
        auto w = CafWriter::create(path, 16000);
        QVERIFY(w.ok());
        const auto input = sine(40000, 200, 16000);
        QVERIFY(w.value()->write(input.data(), 40000).ok());
        QVERIFY(w.value()->close().ok());
        QFile f(path);
        // Removes 1000 mono frames of 2 bytes while the header still states 40000. The reader must
        // go by what is there and report 39000, or it would promise frames it cannot deliver.
        QVERIFY(f.resize(f.size() - 2 * 1000));  // a closed file that lost its end
        auto r = CafReader::open(path);
        QVERIFY(r.ok());
        QCOMPARE(r.value()->info().frames, qint64(39000));
        qint64 total = 0;
        int chunks = 0;
        for (;;) {
            auto c = r.value()->read(16384);
            QVERIFY(c.ok());
            // The end is an empty result, not an error, which is what stops the loop.
            if (c.value().empty()) break;
            QVERIFY(c.value().size() <= 16384);
            total += qint64(c.value().size());
            ++chunks;
        }
        QCOMPARE(total, qint64(39000));
        // 39000 frames come as 16384, 16384 and 6232, so only the last piece is short.
        QCOMPARE(chunks, 3);
    }

    void cafErrors() {
        auto missing = readCaf(dir + "/none.caf");
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().domain, ErrorDomain::posix);
        QCOMPARE(missing.error().code, qint64(ENOENT));

        const QString junk = dir + "/junk.caf";
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF this is not a caf file at all");
        f.close();
        auto bad = readCaf(junk);
        QVERIFY(!bad.ok());
        QCOMPARE(bad.error().domain, MediaError::domain);
        QCOMPARE(bad.error().code, qint64(MediaError::InvalidData));

        // Header only, cut inside the format description.
        const QString cut = dir + "/cut.caf";
        { auto w = CafWriter::create(cut, 16000); QVERIFY(w.ok()); }
        QFile c(cut);
        // A CAF file starts with an 8-byte header and a 12-byte chunk header, followed by 32 bytes
        // of format description. Byte 30 falls 10 bytes into that description.
        QVERIFY(c.resize(30));
        QVERIFY(!readCaf(cut).ok());

        auto badRate = CafWriter::create(dir + "/r.caf", NAN);
        QVERIFY(!badRate.ok());
        QVERIFY(!CafWriter::create(dir + "/r.caf", 0).ok());
        QVERIFY(!CafWriter::create(dir + "/no/such/dir.caf", 16000).ok());

        // An empty but valid backup reads as zero frames.
        const QString empty = dir + "/empty.caf";
        { auto w = CafWriter::create(empty, 16000); QVERIFY(w.ok()); }
        // The writer went away without a single write, yet the file is complete up to its data.
        // Zero frames is a valid answer here and must not be confused with the damaged header
        // above.
        auto e = readCaf(empty);
        QVERIFY(e.ok());
        QCOMPARE(e.value().frames(), qint64(0));
    }

    // Playable means it opens and its first packets decode: a take whose finish never wrote its
    // index, or one finished with no audio at all, is not; a finished take and a backup are.
    void playableIsWhatDecodes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("playable");
        QTest::newRow("finished take") << "finished" << true;
        // Its 500 samples are padded to one full frame at finish, so there is a packet to decode.
        QTest::newRow("take shorter than one frame") << "tiny" << true;
        QTest::newRow("backup") << "caf" << true;
        QTest::newRow("take cut before its index") << "unfinished" << false;
        QTest::newRow("finished take cut in half") << "halved" << false;
        // Finishing with no audio succeeds, as the helper below checks, so a good finish does not
        // yet mean that the take can be played.
        QTest::newRow("take finished without audio") << "silent" << false;
        QTest::newRow("not audio") << "garbage" << false;
        QTest::newRow("empty") << "empty" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void playableIsWhatDecodes() {
        QFETCH(QString, kind);
        QFETCH(bool, playable);
        const QString path = dir + "/playable-" + kind + (kind == "caf" ? ".caf" : ".m4a");
        // The writer is local to the lambda and gone when it returns, so the unfinished file is
        // closed before anything reads it. Its QVERIFY calls leave only the lambda, not the test.
        const auto take = [&](qint64 samples, bool finish) {
            auto w = AacWriter::create(path);
            QVERIFY(w.ok());
            const auto s = sine(samples, 300, 16000);
            QVERIFY(w.value()->write(s.data(), samples).ok());
            if (finish)
                QVERIFY(w.value()->finish().ok());
        };
        if (kind == "finished" || kind == "halved") {
            take(32000, true);
        } else if (kind == "tiny") {
            take(500, true);
        } else if (kind == "silent") {
            take(0, true);
        } else if (kind == "unfinished") {
            take(32000, false);
        } else if (kind == "caf") {
            auto w = CafWriter::create(path, 16000, 1);
            QVERIFY(w.ok());
            const auto s = sine(16000, 300, 16000);
            QVERIFY(w.value()->write(s.data(), 16000).ok());
            QVERIFY(w.value()->close().ok());
        } else if (kind != "missing") {
            // Both remaining kinds open the file: garbage gets 4096 bytes of text, and empty stays
            // at 0 bytes.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind == "garbage")
                f.write(QByteArray(4096, 'x'));
        }
        // The take was finished properly first. Cutting it afterwards loses the index, which
        // finish writes behind the audio.
        if (kind == "halved")
            QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
        const Status s = checkPlayable(path);
        QVERIFY2(s.ok() == playable, qPrintable(s.ok() ? QStringLiteral("ok") : s.error().message));
        // Only a missing file has its domain checked, since there the operating system's own error
        // has to come through.
        if (!playable && kind == "missing")
            QCOMPARE(s.error().domain, ErrorDomain::posix);
    }

    void decodeErrors() {
        auto r = decodeAudioFile(dir + "/nothing.m4a");
        QVERIFY(!r.ok());
        QCOMPARE(r.error().domain, ErrorDomain::posix);
        // FFmpeg packs its own error codes into very large negative numbers, while an errno is
        // small. The bound shows that the code is a plain errno, as its domain claims.
        QVERIFY(std::abs(r.error().code) < 1000000);
    }
};

SHUOJIAN_TEST_MAIN(TestMedia)
#include "test_media.moc"
