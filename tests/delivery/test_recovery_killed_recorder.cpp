// A real recording through the sound server, killed while it records, leaves a backup that the
// next launch turns into a queued recording.
#include "common/MicLog.h"
#include "audio/CafRecovery.h"
#include "audio/Recorder.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Paths.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "tests/delivery/FsTestUtil.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace FsTestUtil;

namespace {

// Feeds a 440 Hz tone (s16le, 48 kHz mono) into the session's microphone pipe until stopped, at
// about twice real time.
void feedTone(std::stop_token stop, const QByteArray& fifo) {
    // Opening a pipe for writing with O_NONBLOCK fails while nobody reads it, so this retries
    // every 20 ms until a reader appears. A blocking open would ignore the stop request and hold
    // up the join.
    int fd = -1;
    while (!stop.stop_requested() && (fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) < 0)
        ::usleep(20000);
    if (fd < 0)
        return;
    // 4800 samples are 100 ms of sound at 48 kHz, sent about every 50 ms, which gives the doubled
    // pace.
    std::vector<qint16> chunk(4800);
    // Counts samples across chunks, so the sine continues without a jump where one chunk ends and
    // the next begins.
    qint64 n = 0;
    while (!stop.stop_requested()) {
        for (qint16& s : chunk)
            s = qint16(0.3 * 32767 * std::sin(2.0 * M_PI * 440.0 * double(n++) / 48000.0));
        const char* p = reinterpret_cast<const char*>(chunk.data());
        size_t left = chunk.size() * sizeof(qint16);
        // A write may take only part of the chunk, so p and left advance by what was accepted.
        while (left > 0 && !stop.stop_requested()) {
            const ssize_t w = ::write(fd, p, left);
            if (w > 0) {
                p += w;
                left -= size_t(w);
            } else if (w < 0 && errno == EAGAIN) {
                // The pipe is full: wait for room, but at most 50 ms, so that a stop request is
                // still noticed.
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 50);
            } else {
                ::close(fd);
                return;
            }
        }
        ::usleep(50000);
    }
    ::close(fd);
}

}  // namespace

class RecoveryOfAKilledRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void killedRecordingArrivesInTheQueue() {
        const QByteArray fifo = qgetenv("SHUOJIAN_TEST_FIFO");
        if (fifo.isEmpty())
            QSKIP("needs the test session's microphone pipe (SHUOJIAN_TEST_FIFO)");
        // The jthread passes its own stop token as the first argument. Its destructor requests a
        // stop and joins, so a QVERIFY or QCOMPARE that returns early still ends the feeder.
        std::jthread feeder(feedTone, fifo);

        const QString id = QStringLiteral("a1b2c3d4e5f60718293a");
        const QString backup = Recorder::backupPath(id);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QStringLiteral(KILLED_RECORDER_HELPER), {id});
        QVERIFY(helper.waitForStarted(10000));
        QVERIFY2(helper.waitForReadyRead(20000), "the helper did not start recording");
        QVERIFY(helper.readLine().startsWith("recording "));

        // At least 2.5 s of audio in the backup, then the process dies without any clean-up.
        const bool enough = TestSupport::waitUntil([&] { return QFileInfo(backup).size() > 4096 + qint64(2.5 * 32000); }, 30000);
        // The result of the wait is checked only after the helper and the feeder have been
        // stopped. The threshold was 4096 + 80000 = 84096 bytes, with 32000 bytes per second of
        // audio.
        helper.kill();
        QVERIFY(helper.waitForFinished(10000));
        // kill() ends the process with a signal, which Qt reports as CrashExit; a NormalExit would
        // mean that the helper had finished by itself.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        feeder.request_stop();
        QVERIFY(enough);

        // Length and date are read now because the backup must be gone after the recovery; they
        // are the reference for the checks on the queued file.
        const Result<CafInfo> info = readCafInfo(backup);
        QVERIFY(info.ok());
        QCOMPARE(info.value().sampleRate, 16000.0);
        QCOMPARE(info.value().channels, 1);
        const qint64 frames = info.value().frames;
        const QDateTime backupDate = QFileInfo(backup).lastModified();

        // The next launch: a fresh process, no active takes, half a minute later.
        QueueStore queue(Paths::appFolder() + QStringLiteral("/queue"));
        Defaults defaults(TestSupport::sandboxRoot() + QStringLiteral("/recovery-settings.json"));
        DefaultsCafFailStore fails(defaults);
        // Sync before measuring, so that lines logged earlier lie below the mark and the later
        // read starts at what the recovery wrote.
        MicLog::sync();
        const qint64 mark = QFileInfo(MicLog::fileURL()).size();
        CafRecovery::run(Recorder::backupFolder(), queue, {}, QDateTime::currentDateTimeUtc().addSecs(30), std::nullopt, fails,
                         Paths::privateTempFolder());

        const QString rec = queue.dir() + QStringLiteral("/rec-") + id + QStringLiteral(".m4a");
        // Exactly one file may be in the queue, named after the id that was given to the helper.
        QCOMPARE(queue.files(), QStringList{rec});
        QVERIFY(!QFileInfo::exists(backup));
        QCOMPARE(QueueStore::recordId(rec), std::optional<QString>(id));
        QVERIFY(!QFileInfo::exists(QueueStore::withExtension(rec, QStringLiteral("tr"))));
        // The queued file must carry the backup's modification time, not the time of the recovery.
        QCOMPARE(QFileInfo(rec).lastModified(), backupDate);
        QCOMPARE(TestSupport::fileMode(rec), 0600);

        MicLog::sync();
        const QByteArray logged = readBytes(MicLog::fileURL()).mid(mark);
        // The line names the first six characters of the id and the length in seconds, e.g. 40960
        // frames / 16000 = 2.56, printed as 2.6. It must be the last thing logged.
        const QString line = QStringLiteral("旁寫備份：a1b2c3 已補進佇列（") + QString::asprintf("%.1f", double(frames) / 16000.0) +
                             QStringLiteral(" 秒）\n");
        QVERIFY2(QString::fromUtf8(logged).endsWith(line), logged.constData());

        const Result<PcmAudio> pcm = decodeAudioFile(rec);
        QVERIFY(pcm.ok());
        QCOMPARE(pcm.value().sampleRate, 16000.0);
        // The decoded length need not match exactly: 2048 frames, or 128 ms at 16 kHz, are allowed
        // either way.
        QVERIFY(std::abs(pcm.value().frames() - frames) <= 2048);
        // What the microphone heard is in the recording: the tone's level, not silence.
        double sum = 0;
        const std::vector<float>& s = pcm.value().samples;
        // Only the middle half is measured, so a quiet start or end cannot pull the level down. Of
        // 40000 samples, 10000 up to 30000 count.
        const size_t from = s.size() / 4, to = s.size() * 3 / 4;
        for (size_t i = from; i < to; ++i)
            sum += double(s[i]) * s[i];
        const double rms = std::sqrt(sum / double(to - from));
        // A sine with peak 0.3 has an RMS of about 0.21, so the limit of 0.1 tolerates some loss
        // of level while silence, near 0, fails.
        QVERIFY2(rms > 0.1, qPrintable(QString::number(rms)));
    }
};

SHUOJIAN_TEST_MAIN(RecoveryOfAKilledRecorderTest)
#include "test_recovery_killed_recorder.moc"
