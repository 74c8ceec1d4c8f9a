/*
 * Exercises the launch-time recovery that turns side-written CAF backups into AAC recordings in
 * the send queue. A test builds a sandbox with its own folders, queue and settings, plants backups
 * and queue files of chosen content and age, runs the recovery with a fixed "now", and compares
 * the folders, sidecars, failure counts and log lines that result. The log is shared by the whole
 * process, so a test takes its size as a mark before the run and reads what was added after it.
 * Two tests fork a child that dies part-way, since what matters there is the state a dead process
 * leaves on disk.
 */
#include "common/MicLog.h"
#include "audio/ActiveTakes.h"
#include "audio/CafRecovery.h"
#include "delivery/QueueResend.h"
#include "platform/foundation/Defaults.h"
#include "platform/media/AacWriter.h"
#include "platform/media/Caf.h"
#include "platform/media/Decode.h"
#include "tests/delivery/FsTestUtil.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

using namespace FsTestUtil;

namespace {

// Twenty characters long, of which the log shows the first six; hence the 012345 in kPrefix. The
// full-disk test also relies on the length, as the room one ".rid" takes.
const QString kId = QStringLiteral("0123456789abcdef0123");
const QString kPrefix = QStringLiteral("旁寫備份：012345");

// A 440 Hz sine of amplitude 0.5 at 16 kHz. `offset` is the index of the first sample, so a writer
// that sends buffer after buffer keeps one unbroken wave instead of a jump at each join.
std::vector<float> tone(qint64 frames, qint64 offset = 0) {
    std::vector<float> s(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        s[size_t(i)] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i + offset) / 16000.0));
    return s;
}

// A 16 kHz mono CAF of 32- or 64-bit little-endian floats, as another writer may leave it; the
// open-ended data chunk takes the samples as they are, however far outside -1…1.
bool writeFloatCaf(const QString& path, const std::vector<double>& samples, int bits) {
    // The length is given because the literal holds NUL bytes, at which a plain C string would
    // end. After the magic come version 1 and flags 0, two bytes each.
    QByteArray h("caff\0\1\0\0", 8);
    // CAF header fields are big-endian whatever the sample format, so this appends the low `bytes`
    // bytes of v from the highest down: be(32, 8) gives seven zero bytes and then 0x20.
    auto be = [&h](quint64 v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            h.append(char((v >> (8 * i)) & 0xff));
    };
    // The description chunk: its size of 32 counts the rate (8 bytes), the format name and the six
    // 4-byte fields up to the bits per channel.
    h += "desc";
    be(32, 8);
    const double rate = 16000;
    quint64 rateBits;
    // Copies the bit pattern of the double rather than its value, so that it can go through the
    // same big-endian writer as the integers.
    std::memcpy(&rateBits, &rate, 8);
    be(rateBits, 8);
    h += "lpcm";
    be(1 | 2, 4);  // float, little-endian
    // With one frame per packet and one channel, a packet is a single sample: 4 bytes for 32 bits,
    // 8 for 64.
    be(quint64(bits / 8), 4);
    be(1, 4);
    be(1, 4);
    be(quint64(bits), 4);
    h += "data";
    // All ones is -1, the CAF size for a data chunk that runs to the end of the file. The 4-byte
    // edit count that follows belongs to the chunk, so the samples start at byte 8 + 12 + 32 + 12
    // + 4 = 68.
    be(~quint64(0), 8);
    be(0, 4);
    for (double d : samples) {
        if (bits == 64) {
            // Copied in the machine's own byte order, which agrees with the little-endian flag
            // above on a little-endian machine.
            h.append(reinterpret_cast<const char*>(&d), 8);
        } else {
            // The value has to be within float's range or infinite or NaN, because a finite double
            // beyond it has no defined conversion. The table that feeds this keeps 1e300 to its
            // 64-bit rows.
            const float f = float(d);
            h.append(reinterpret_cast<const char*>(&f), 4);
        }
    }
    return writeBytes(path, h);
}

// Goes through the real CafWriter and closes the file, so the header is what a finished backup
// has. `frames` counts per channel, hence the multiplication for the buffer; with 0 frames the
// result is a header alone. At the default rate 32000 frames are 2 seconds.
bool writeCaf(const QString& path, qint64 frames, double rate = 16000, int channels = 1) {
    Result<std::unique_ptr<CafWriter>> w = CafWriter::create(path, rate, channels);
    if (!w)
        return false;
    const std::vector<float> s = tone(frames * channels);
    return w.value()->write(s.data(), frames).ok() && w.value()->close().ok();
}

// A take as the recorder writes it, `frames` long; `finish` false leaves it as a finish that
// failed does: cut before its index.
bool writeTake(const QString& path, qint64 frames, bool finish = true) {
    // Without finish() the writer is simply destroyed at the end of this function, after the
    // samples went in, and the file stays as it was at that moment.
    Result<std::unique_ptr<AacWriter>> w = AacWriter::create(path);
    if (!w)
        return false;
    const std::vector<float> s = tone(frames);
    return w.value()->write(s.data(), frames).ok() && (!finish || w.value()->finish().ok());
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, which is why the first fork test
// stands at the top. A slot whose name ends in _data fills the table for the slot of the same
// name, which then runs once per row. Tests share no World; what they do share is the log file and
// the process-wide ActiveTakes.
class CafRecoveryTest : public QObject {
    Q_OBJECT

    // One launch's world: backup, queue and temporary folders and a settings store of its own.
    struct World {
        QString root, backups, temp;
        // The stores sit behind pointers so that their addresses hold when makeWorld returns the
        // World. `fails` is built on *defaults and therefore has to be declared after it, so that
        // it is destroyed first.
        std::unique_ptr<QueueStore> queue;
        std::unique_ptr<Defaults> defaults;
        std::unique_ptr<DefaultsCafFailStore> fails;
        // Taken once, and used both to date files and as the recovery's idea of the present, so a
        // backup's age is exact however slowly the test runs. Tests that wait for a child move it
        // forward.
        QDateTime now = QDateTime::currentDateTimeUtc();

        QString backup(const QString& id) const { return backups + QLatin1Char('/') + id + QStringLiteral(".caf"); }
        QString queued(const QString& id) const { return queue->dir() + QStringLiteral("/rec-") + id + QStringLiteral(".m4a"); }
        // Sets the file's date `seconds` before `now`; a negative value dates it ahead. It has to
        // come after the last write to the file, which would set a new date.
        bool age(const QString& path, double seconds) const { return setMTime(path, now.addMSecs(-qint64(seconds * 1000))); }
        // One launch. The defaults stand for the plain case: no take being recorded, no output
        // language and the ordinary disk calls.
        void run(const QSet<QString>& active = {}, const std::optional<QString>& lang = std::nullopt,
                 const Paths::DiskCalls& disk = {}) const {
            CafRecovery::run(backups, *queue, active, now, lang, *fails, temp, disk);
        }
    };

    // The counter gives each call a root of its own, so table rows and loop passes cannot see each
    // other's files, queue or settings.
    World makeWorld() {
        static int n = 0;
        World w;
        w.root = TestSupport::sandboxRoot() + QStringLiteral("/recovery-%1").arg(++n);
        w.backups = w.root + "/rec-backup";
        w.temp = w.root + "/tmp";
        QDir().mkpath(w.backups);
        QDir().mkpath(w.temp);
        w.queue = std::make_unique<QueueStore>(w.root + "/queue");
        w.defaults = std::make_unique<Defaults>(w.root + "/settings.json");
        w.fails = std::make_unique<DefaultsCafFailStore>(*w.defaults);
        return w;
    }

    // Syncs first so that messages already logged are in the file and counted in its size;
    // otherwise they would turn up after the mark and be taken for the tested run's.
    qint64 logMark() {
        MicLog::sync();
        return QFileInfo(MicLog::fileURL()).size();
    }

    // The messages written since `mark`, without their time stamps.
    QStringList logSince(qint64 mark) {
        // Needed before reading, or the run's last lines might not have reached the file yet. The
        // mark counts bytes, so the cut is made on the raw bytes and the text decoded afterwards.
        MicLog::sync();
        const QList<QByteArray> lines = readBytes(MicLog::fileURL()).mid(mark).split('\n');
        QStringList out;
        for (const QByteArray& l : lines)
            if (!l.isEmpty())
                out << QString::fromUtf8(l).mid(19);  // "MM-dd HH:mm:ss.SSS "
        return out;
    }

    // Hidden and system entries are listed too, so a leftover dot file or dangling link fails a
    // comparison with an empty list. The order is by name.
    static QStringList folderEntries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    // First, while the process has no helper threads yet: a child process writes a backup the way
    // a recording does and is killed mid-write; the next launch recovers what reached the disk.
    void backupOfAKilledWriterIsRecovered() {
        World w = makeWorld();
        const QString path = w.backup(kId);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            Result<std::unique_ptr<CafWriter>> writer = CafWriter::create(path, 16000, 1);
            if (!writer)
                ::_exit(2);
            // Runs until the parent kills it. Each pass adds 1600 frames, a tenth of a second, and
            // `offset` carries the sine on from the pass before.
            for (qint64 offset = 0;; offset += 1600) {
                const std::vector<float> s = tone(1600, offset);
                if (!writer.value()->write(s.data(), 1600))
                    ::_exit(3);
                ::usleep(2000);
            }
        }
        // 2 × 32000 bytes are two seconds of 16-bit samples, and the 4096 allow for what precedes
        // them, so the frame check further down can demand at least 32000.
        const bool enough = TestSupport::waitUntil([&] { return QFileInfo(path).size() > 4096 + 2 * 32000; }, 20000);
        ::kill(child, SIGKILL);
        // The child is killed and reaped before the first check that can end the test, so a
        // failure leaves no writer running. After this the file no longer changes.
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(enough);
        // Death by SIGKILL shows that the child was still writing; one that could not create or
        // write the file would have exited with 2 or 3.
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        Result<CafInfo> info = readCafInfo(path);
        QVERIFY(info.ok());
        const qint64 frames = info.value().frames;
        QVERIFY(frames >= 32000);
        // Read before the run, since recovery deletes the backup and the queued recording must
        // carry this date.
        const QDateTime backupDate = QFileInfo(path).lastModified();
        // Without this the backup would be too fresh: a file 9 seconds old is left waiting, as the
        // table of decidesEachBackup shows.
        w.now = QDateTime::currentDateTimeUtc().addSecs(30);  // the next launch, half a minute on

        const qint64 mark = logMark();
        w.run({}, QStringLiteral("en"));

        const QString rec = w.queued(kId);
        QVERIFY(QFileInfo::exists(rec));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(logSince(mark), QStringList{kPrefix + QStringLiteral(" 已補進佇列（") + QString::asprintf("%.1f", frames / 16000.0) + QStringLiteral(" 秒）")});
        QVERIFY(CafRecovery::isQueued(kId, *w.queue));
        QCOMPARE(readBytes(QueueStore::withExtension(rec, "rid")), kId.toUtf8());
        QCOMPARE(readBytes(QueueStore::withExtension(rec, "tr")), QByteArray("en"));
        QCOMPARE(QFileInfo(rec).lastModified(), backupDate);

        Result<MediaInfo> probe = probeAudioFile(rec);
        QVERIFY(probe.ok());
        QCOMPARE(probe.value().codec, QStringLiteral("aac"));
        QCOMPARE(probe.value().sampleRate, 16000);
        QCOMPARE(probe.value().channels, 1);
        Result<PcmAudio> pcm = decodeAudioFile(rec);
        QVERIFY(pcm.ok());
        // AAC works in frames of 1024 samples, so the decoded length may differ by padding; 2048
        // allows two of them, about 0.13 seconds.
        QVERIFY2(std::abs(pcm.value().frames() - frames) <= 2048, qPrintable(QString::number(pcm.value().frames())));
        // The tone survived the trip: its level is that of a 0.5 sine (RMS about 0.354).
        double sum = 0;
        const auto& s = pcm.value().samples;
        // Leaves out a quarter of a second at either end, where the codec's start and padding
        // would disturb the level. The divisor below is the same frames - 8000, and the length
        // check above keeps the index within the decoded samples.
        for (size_t i = 4000; i < size_t(frames - 4000); ++i)
            sum += double(s[i]) * s[i];
        const double rms = std::sqrt(sum / double(frames - 8000));
        QVERIFY2(rms > 0.3 && rms < 0.4, qPrintable(QString::number(rms)));
    }

    // The rows sit close to the limits on both sides. Length is frames / 16000: 20800 gives 1.3 s
    // and is queued, 19200 gives exactly 1.2 s and is dropped, so a take has to be longer than 1.2
    // s. For age, 9 s waits and 11 s is taken.
    void decidesEachBackup_data() {
        QTest::addColumn<qint64>("frames");  // -1: an empty file
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<bool>("backupStays");
        QTest::addColumn<QString>("line");  // after the prefix; empty: no line
        QTest::newRow("1.3 s is recovered") << qint64(20800) << 60.0 << false << true << false << " 已補進佇列（1.3 秒）";
        QTest::newRow("exactly 1.2 s is too short") << qint64(19200) << 60.0 << false << false << false << " 太短（1.2 秒），丟棄";
        QTest::newRow("header without frames") << qint64(0) << 60.0 << false << false << false << " 太短（0.0 秒），丟棄";
        // A file of zero bytes counts as a take of no length and is dropped at once; it does not
        // go down the path of failed conversions, which would keep it for one more launch.
        QTest::newRow("empty file") << qint64(-1) << 60.0 << false << false << false << " 太短（0.0 秒），丟棄";
        QTest::newRow("9 s old waits") << qint64(32000) << 9.0 << false << false << true << "";
        QTest::newRow("11 s old is taken") << qint64(32000) << 11.0 << false << true << false << " 已補進佇列（2.0 秒）";
        QTest::newRow("dated ahead waits") << qint64(32000) << -30.0 << false << false << true << "";
        // Old and long enough to be recovered, so the active set is the one thing that holds it
        // back.
        QTest::newRow("active take is left alone") << qint64(32000) << 600.0 << true << false << true << "";
    }

    void decidesEachBackup() {
        QFETCH(qint64, frames);
        QFETCH(double, age);
        QFETCH(bool, active);
        QFETCH(bool, queued);
        QFETCH(bool, backupStays);
        QFETCH(QString, line);
        World w = makeWorld();
        const QString b = w.backup(kId);
        QVERIFY(frames < 0 ? writeBytes(b, {}) : writeCaf(b, frames));
        QVERIFY(w.age(b, age));
        // Starts from one recorded failure, so that the check at the end can tell a count that was
        // cleared from one that was left alone.
        w.fails->setCount(kId, 1);

        const qint64 mark = logMark();
        w.run(active ? QSet<QString>{kId} : QSet<QString>{});
        QCOMPARE(QFileInfo::exists(w.queued(kId)), queued);
        QCOMPARE(QFileInfo::exists(b), backupStays);
        QCOMPARE(logSince(mark), line.isEmpty() ? QStringList{} : QStringList{kPrefix + line});
        // A decided backup forgets its failure count; one left for later keeps it.
        QCOMPARE(w.fails->counts().contains(kId), backupStays);
        // Holds for each row, recovered or not: the conversion's working file has to be gone from
        // the temporary folder.
        QCOMPARE(folderEntries(w.temp), QStringList{});
    }

    void recoveredRecordingCarriesItsSidecarsAndDate() {
        // Runs the same recovery without and with an output language; the ".tr" sidecar must exist
        // in the second case and be absent in the first.
        for (const std::optional<QString>& lang : {std::optional<QString>(), std::optional<QString>("ja")}) {
            World w = makeWorld();
            const QString b = w.backup(kId);
            QVERIFY(writeCaf(b, 24000));
            // The odd 250 ms show that the date is carried over with its milliseconds. The date
            // has to lie before w.now, because a backup dated ahead is left waiting.
            const QDateTime when(QDate(2026, 3, 1), QTime(8, 30, 15, 250), Qt::UTC);
            QVERIFY(setMTime(b, when));
            w.run({}, lang);
            const QString rec = w.queued(kId);
            QCOMPARE(w.queue->files(), QStringList{rec});
            QCOMPARE(QueueStore::modDate(rec), when);
            QCOMPARE(readBytes(QueueStore::withExtension(rec, "rid")), kId.toUtf8());
            QCOMPARE(QueueStore::recordId(rec), std::optional<QString>(kId));
            QCOMPARE(QFileInfo::exists(QueueStore::withExtension(rec, "tr")), lang.has_value());
            if (lang)
                QCOMPARE(readBytes(QueueStore::withExtension(rec, "tr")), lang->toUtf8());
            // Covers the recording and its sidecars alike: they hold a user's speech and settings,
            // so no other account may read them.
            for (const QString& f : folderEntries(w.queue->dir()))
                QCOMPARE(TestSupport::fileMode(w.queue->dir() + QLatin1Char('/') + f), 0600);
            QCOMPARE(TestSupport::fileMode(w.queue->dir()), 0700);
            QVERIFY(folderEntries(w.backups).isEmpty());
            QVERIFY(folderEntries(w.temp).isEmpty());
            Result<MediaInfo> probe = probeAudioFile(rec);
            QVERIFY(probe.ok());
            QVERIFY(std::abs(probe.value().durationSec - 1.5) < 0.1);
        }
    }

    void alreadyQueuedBackupIsDeletedUnconverted_data() {
        QTest::addColumn<QString>("queuedFile");
        QTest::addColumn<QByteArray>("ridText");  // written next to queuedFile when not empty
        // Here the name alone ties the recording to the take, with no ".rid" beside it.
        QTest::newRow("by recording name") << "rec-" + kId + ".m4a" << QByteArray();
        // The name says nothing about the take, so the match rests on the ".rid" text. The spaces
        // and the line break around the id show that it is trimmed before it is compared.
        QTest::newRow("by the id of another recording") << QStringLiteral("rec-other.m4a") << ("  " + kId.toUtf8() + "\n");
    }

    void alreadyQueuedBackupIsDeletedUnconverted() {
        QFETCH(QString, queuedFile);
        QFETCH(QByteArray, ridText);
        World w = makeWorld();
        const QString q = w.queue->dir() + QLatin1Char('/') + queuedFile;
        // Has to be real, finished audio: a queued file that cannot be read as a recording does
        // not count as the take, as the next test shows.
        QVERIFY(writeTake(q, 16000));
        if (!ridText.isEmpty())
            QVERIFY(writeBytes(QueueStore::withExtension(q, "rid"), ridText));
        const QStringList before = folderEntries(w.queue->dir());
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 32000));
        QVERIFY(w.age(b, 2));  // even a fresh backup: queued wins over the age rule
        w.fails->setCount(kId, 1);
        QVERIFY(CafRecovery::isQueued(kId, *w.queue));

        const qint64 mark = logMark();
        w.run();
        QVERIFY(!QFileInfo::exists(b));
        // An unchanged listing shows that the recording was neither replaced nor joined by a
        // second one or by new sidecars.
        QCOMPARE(folderEntries(w.queue->dir()), before);
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 已在佇列，刪除備份"});
        QVERIFY(w.fails->counts().isEmpty());
        // Removing the last count takes the whole settings entry away rather than leaving an empty
        // map.
        QVERIFY(!w.defaults->contains(DefaultsCafFailStore::kKey));
    }

    // A queued file of the take that holds none of its audio (empty, unreadable, cut before its
    // index by a finish that failed, not audio at all, gone beside its ".rid") is not the take: the
    // backup is queued in its place, under its name (a handed-out mark included) and beside its
    // sidecars (a kept text included), and only then deleted.
    void aQueuedFileWithoutTheAudioIsNotTheTake_data() {
        QTest::addColumn<QString>("queuedFile");
        QTest::addColumn<QString>("state");  // "empty", "unreadable", "cut", "not audio", "gone"
        QTest::newRow("empty") << "rec-" + kId + ".m4a" << "empty";
        QTest::newRow("unreadable") << "rec-" + kId + ".m4a" << "unreadable";
        QTest::newRow("empty, handed out") << "rec-" + kId + ".handed.m4a" << "empty";
        QTest::newRow("cut before its index") << "rec-" + kId + ".m4a" << "cut";
        QTest::newRow("cut before its index, handed out") << "rec-" + kId + ".handed.m4a" << "cut";
        QTest::newRow("not audio, by its rid") << QStringLiteral("other.m4a") << "not audio";
        QTest::newRow("gone beside its rid") << QStringLiteral("lonely.m4a") << "gone";
    }
    // Plants the damaged file with its sidecars, makes sure that isQueued does not accept it, runs
    // once and expects a playable recording at exactly the same path.
    void aQueuedFileWithoutTheAudioIsNotTheTake() {
        QFETCH(QString, queuedFile);
        QFETCH(QString, state);
        // File modes do not hold back a process with root rights, which could read the file in
        // spite of mode 0, so this row needs an environment where they apply.
        if (state == QLatin1String("unreadable"))
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        World w = makeWorld();
        const QString q = w.queue->dir() + QLatin1Char('/') + queuedFile;
        // "empty" and "gone" both start as a file of no bytes; the other two get 4096 letters that
        // are no audio format.
        if (state == QLatin1String("cut"))
            QVERIFY(writeTake(q, 48000, false));
        else
            QVERIFY(writeBytes(q, state == QLatin1String("unreadable") || state == QLatin1String("not audio") ? QByteArray(4096, 'a')
                                                                                                            : QByteArray()));
        if (state == QLatin1String("unreadable"))
            QCOMPARE(::chmod(QFile::encodeName(q).constData(), 0), 0);
        QVERIFY(writeBytes(QueueStore::sidecar(q, "rid"), kId.toUtf8()));
        QVERIFY(writeBytes(QueueStore::sidecar(q, "tr"), "ja"));
        QVERIFY(writeBytes(QueueStore::sidecar(q, "text"), "已貼過的字"));
        // Removed last, so that the three sidecars stay behind with no recording beside them.
        if (state == QLatin1String("gone"))
            QVERIFY(QFile::remove(q));
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 32000));
        QVERIFY(w.age(b, 60));
        QVERIFY(!CafRecovery::isQueued(kId, *w.queue));

        const qint64 mark = logMark();
        w.run({}, QStringLiteral("en"));
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 已補進佇列（2.0 秒）"});
        QVERIFY(!QFileInfo::exists(b));
        QVERIFY(CafRecovery::isQueued(kId, *w.queue));
        // One file, under the old name: for the rows with another name this also shows that no
        // second recording was added under the take's usual one.
        QCOMPARE(w.queue->files(), QStringList{q});
        Result<MediaInfo> probe = probeAudioFile(q);
        QVERIFY(probe.ok());
        QVERIFY(std::abs(probe.value().durationSec - 2.0) < 0.1);
        // The take's own sidecars stay: its output language, and the text that went out.
        QCOMPARE(readBytes(QueueStore::sidecar(q, "tr")), QByteArray("ja"));
        QCOMPARE(QueueStore::keptText(q), std::optional<QString>(QStringLiteral("已貼過的字")));
        QCOMPARE(QueueStore::recordId(q), std::optional<QString>(kId));
    }

    // A sent recording's text is in the history and the recording is being retired when the
    // process dies, after any one step of it (the table). The relaunch's recovery, then a resend
    // of the whole queue: the history holds the text once, nothing is sent or handed out again,
    // and nothing of the take stays behind (its backup included). Both ways a text reaches the
    // history: fetched now, or kept from before beside a recording marked handed out.
    void aRetirementStoppedAfterAnyStepIsNeverQueuedAgain_data() {
        // Two ways a text arrives times seven stopping points make fourteen rows. A step added to
        // the retirement needs the upper bound raised with it.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("stopAfter");
        for (const bool kept : {false, true})
            for (int step = 1; step <= 7; ++step)
                QTest::addRow("%s, stopped after step %d", kept ? "kept text" : "fetched text", step) << kept << step;
    }
    // Works in two processes on the same folders. The child resends the queue and dies inside the
    // retirement; the parent then plays the relaunch, first the recovery and then a resend, and
    // checks that nothing is sent twice and nothing is left.
    void aRetirementStoppedAfterAnyStepIsNeverQueuedAgain() {
        QFETCH(bool, kept);
        QFETCH(int, stopAfter);
        World w = makeWorld();
        const QString text = QStringLiteral("去台北");
        const QString rec = w.queue->dir() + QStringLiteral("/rec-") + kId + (kept ? ".handed.m4a" : ".m4a");
        QVERIFY(writeTake(rec, 32000));
        QVERIFY(writeBytes(QueueStore::sidecar(rec, "rid"), kId.toUtf8()));
        QVERIFY(writeBytes(QueueStore::sidecar(rec, "tr"), "ja"));
        QVERIFY(writeBytes(QueueStore::sidecar(rec, "ml"), ""));
        if (kept)
            QVERIFY(writeBytes(QueueStore::sidecar(rec, "text"), text.toUtf8()));
        // The backup the finish had to keep (a sidecar once failed): old enough to be recovered.
        QVERIFY(writeCaf(w.backup(kId), 32000));
        QVERIFY(w.age(w.backup(kId), 60));
        const QString historyFile = w.root + QStringLiteral("/history.json");
        // Captured by reference in the fake transcription. The child counts in its own copy of the
        // memory after the fork, so the parent's value covers the relaunch alone.
        std::atomic<int> requests{0};
        // Builds a resend over this World for either process. The caller supplies the in-flight
        // memory and the history, which like `w` and `requests` are held by address and must
        // outlive the returned object.
        const auto resender = [&](QueueInFlight& memory, DictHistory& history, const std::function<void()>& step) {
            QueueResend::Env e;
            e.queue = w.queue.get();
            e.inFlight = &memory;
            e.history = &history;
            e.settings = w.defaults.get();
            e.backupFolder = w.backups;
            e.log = [](const QString&) {};
            // Returns at once, so any wait between attempts costs the test no time.
            e.sleep = [](std::stop_token, double) { return true; };
            // Stands in for the service: counts the call and answers with the fixed text, so no
            // network is involved.
            e.transcribe = [&](const Cloud::TranscribeRequest&, std::stop_token) {
                ++requests;
                return Cloud::Outcome<Cloud::TranscribeResult>(Cloud::TranscribeResult{text, {}, {}});
            };
            e.retireStep = step;
            return std::make_unique<QueueResend>(std::move(e));
        };

        // The first run, in a process of its own that dies right after the chosen step.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Created after the fork, so the child has its own and the parent can later begin with
            // fresh ones, as a new process would.
            QueueInFlight memory;
            DictHistory history(historyFile);
            int steps = 0;
            auto first = resender(memory, history, [&] {
                // Called after each retirement step. _exit ends the process on the spot, with no
                // destructors or exit handlers, so nothing gets tidied up that a crash would
                // leave.
                if (++steps == stopAfter)
                    ::_exit(0);
            });
            (void)first->resendAll({});
            ::_exit(2);  // the stop never came
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        // 0 means that the chosen step was reached; 2 would mean that the retirement has fewer
        // steps than the row asks for.
        QCOMPARE(WEXITSTATUS(status), 0);

        // The relaunch: the recovery, then the bar's resend of the whole queue.
        w.now = QDateTime::currentDateTimeUtc().addSecs(60);
        const qint64 mark = logMark();
        w.run();
        // Stopped before its backup went, the take's backup goes now, and says why.
        QCOMPARE(logSince(mark), stopAfter < 2 ? QStringList{kPrefix + " 已送出，刪除備份"} : QStringList{});
        // Empty in-flight memory and a history read back from the file: the relaunch knows what is
        // on disk and nothing else.
        QueueInFlight memory;
        DictHistory history(historyFile);
        const QueueResend::Summary s = resender(memory, history, {})->resendAll({});
        QVERIFY(s.texts.isEmpty());
        QVERIFY(!s.failed);
        // The decisive check: a recording whose text is already in the history must not be
        // transcribed again, whichever step was the last.
        QCOMPARE(requests.load(), 0);
        QStringList texts;
        for (const auto& entry : history.load(QDateTime::currentDateTimeUtc()))
            texts << entry.text;
        QCOMPARE(texts, QStringList{text});
        QCOMPARE(folderEntries(w.queue->dir()), QStringList{});
        QCOMPARE(folderEntries(w.backups), QStringList{});
    }

    void anotherIdInTheQueueIsNoMatch() {
        World w = makeWorld();
        QVERIFY(writeBytes(w.queue->dir() + "/rec-x.m4a", "q"));
        // Differs from kId in its last character, and the next one is just its first half, so
        // neither a near match nor a shared beginning may count as the take.
        QVERIFY(writeBytes(w.queue->dir() + "/rec-x.rid", "0123456789abcdef0124"));
        QVERIFY(writeBytes(w.queue->dir() + "/rec-y.rid", "0123456789"));
        QVERIFY(!CafRecovery::isQueued(kId, *w.queue));
        // A queue folder that does not exist holds no take; the question is answered with no
        // rather than with an error.
        QVERIFY(!CafRecovery::isQueued(kId, QueueStore(w.root + "/no-such-queue")));
    }

    void unconvertibleBackupIsKeptOnceThenDeleted_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("garbage") << 0;
        QTest::newRow("header cut short") << 1;
        QTest::newRow("44.1 kHz stereo") << 2;
    }

    // Two launches over the same backup. The first failure is recorded and the file kept, in case
    // the next launch can read it; the second deletes the file together with its count.
    void unconvertibleBackupIsKeptOnceThenDeleted() {
        QFETCH(int, kind);
        World w = makeWorld();
        const QString b = w.backup(kId);
        if (kind == 0) {
            QVERIFY(writeBytes(b, QByteArray(5000, 'x')));
        } else if (kind == 1) {
            QVERIFY(writeCaf(b, 32000));
            // Thirty bytes end inside the description chunk: 8 of file header, 12 of chunk header
            // and 10 of the 32 that should follow.
            QVERIFY(writeBytes(b, readBytes(b).left(30)));
        } else {
            // 88200 frames at 44.1 kHz are 2 seconds, so the refusal comes from the format and not
            // from the length.
            QVERIFY(writeCaf(b, 88200, 44100, 2));
        }
        QVERIFY(w.age(b, 60));

        qint64 mark = logMark();
        w.run();
        QVERIFY(QFileInfo::exists(b));
        // The count is stored in the settings, which is how the second run knows that this is not
        // the first attempt.
        QCOMPARE(w.fails->counts(), (QMap<QString, qint64>{{kId, 1}}));
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 轉檔失敗，保留一次"});
        QVERIFY(folderEntries(w.temp).isEmpty());
        QVERIFY(w.queue->files().isEmpty());

        mark = logMark();
        w.run();
        QVERIFY(!QFileInfo::exists(b));
        QVERIFY(!w.defaults->contains(DefaultsCafFailStore::kKey));
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 轉檔第 2 次失敗，刪除"});
        QVERIFY(folderEntries(w.temp).isEmpty());
    }

    void backupCutShortIsRecoveredToItsLastWholeFrame() {
        World w = makeWorld();
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 48000));
        const QByteArray whole = readBytes(b);
        // At two bytes a sample, 16001 bytes are 8000 whole samples and half of another. The
        // damaged one is lost too, so 48000 - 8001 = 39999 frames remain, logged as 2.5 seconds.
        QVERIFY(writeBytes(b, whole.left(whole.size() - 16001)));  // mid-sample, about half a second gone
        Result<CafInfo> info = readCafInfo(b);
        QVERIFY(info.ok());
        const qint64 frames = info.value().frames;
        QCOMPARE(frames, qint64(48000 - 8001));
        QVERIFY(w.age(b, 60));
        const qint64 mark = logMark();
        w.run();
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 已補進佇列（" + QString::asprintf("%.1f", frames / 16000.0) + " 秒）"});
        Result<PcmAudio> pcm = decodeAudioFile(w.queued(kId));
        QVERIFY(pcm.ok());
        QVERIFY(std::abs(pcm.value().frames() - frames) <= 2048);
    }

    void foreignFilesAndOddNamesAreHandledSafely() {
        World w = makeWorld();
        // Names that are not exactly an id followed by lower-case ".caf". They hold valid audio of
        // sufficient length, so the name is the one reason to pass them over.
        for (const char* name : {"UPPER.CAF", "mixed.Caf", "take.wav", "take.caf.partial", "caf", ".caf"})
            QVERIFY(writeCaf(w.backups + "/" + name, 32000));
        // A folder can bear a backup's name as well; it must be neither converted nor deleted, and
        // the listing at the end still has it.
        QVERIFY(QDir(w.backups).mkdir("folder.caf"));
        QVERIFY(writeBytes(w.backups + "/folder.caf/inner", "x"));
        // A line break, a space, a non-ASCII character, shell characters and an extra dot. The id
        // is everything before the last ".caf", and its first six characters are what the log
        // shows, with the line break turned into "?".
        const QString odd = QStringLiteral("b\nx 名$(y).z");
        QVERIFY(writeCaf(w.backup(odd), 32000));
        QVERIFY(writeCaf(w.backup("aaaaaaaaaaaaaaaaaaaa"), 32000));
        // Ages the foreign files too; otherwise they might remain merely because they are fresh.
        for (const QString& f : folderEntries(w.backups))
            QVERIFY(w.age(w.backups + "/" + f, 60));

        const qint64 mark = logMark();
        w.run();
        // Name order, and the control character of the odd name cannot break the log line.
        QCOMPARE(logSince(mark), (QStringList{QStringLiteral("旁寫備份：aaaaaa 已補進佇列（2.0 秒）"),
                                              QStringLiteral("旁寫備份：b?x 名$ 已補進佇列（2.0 秒）")}));
        QVERIFY(QFileInfo::exists(w.queued(odd)));
        // The ".rid" is still written with the odd text, as the next line shows, but reading it
        // back as a record id is refused.
        QVERIFY(!QueueStore::recordId(w.queued(odd)));  // not a valid record id
        QCOMPARE(readBytes(QueueStore::withExtension(w.queued(odd), "rid")), odd.toUtf8());
        QCOMPARE(folderEntries(w.backups), (QStringList{".caf", "UPPER.CAF", "caf", "folder.caf", "mixed.Caf", "take.caf.partial", "take.wav"}));
    }

    void folderThatCannotTakeTheRecordingNeverCostsIt_data() {
        QTest::addColumn<bool>("blockQueue");
        QTest::newRow("queue folder takes no files") << true;
        QTest::newRow("temporary folder cannot exist") << false;
    }

    // A folder that cannot be written says nothing about the backup, so such a failure must not
    // count against it. The inner scope holds the obstacle, and its end releases the frozen folder
    // before the last run.
    void folderThatCannotTakeTheRecordingNeverCostsIt() {
        QFETCH(bool, blockQueue);
        World w = makeWorld();
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 32000));
        QVERIFY(w.age(b, 60));
        const QString realTemp = w.temp;
        {
            std::unique_ptr<ImmutableGuard> frozen;
            if (blockQueue) {
                frozen = std::make_unique<ImmutableGuard>(w.queue->dir());
                if (!frozen->active)
                    QSKIP("this file system has no immutable flag");
            } else {
                // A regular file in the place of a parent folder, so no "tmp" can be created below
                // it, whatever rights the process has.
                const QString blocker = w.root + "/blocker";
                QVERIFY(writeBytes(blocker, "file"));
                w.temp = blocker + "/tmp";
            }
            // Three launches, since a counted failure would delete the backup on the second. The
            // log line is that of a first failure each time, and the count stays empty.
            for (int launch = 0; launch < 3; ++launch) {
                const qint64 mark = logMark();
                w.run();
                QVERIFY(QFileInfo::exists(b));
                QCOMPARE(logSince(mark), QStringList{kPrefix + " 轉檔失敗，保留一次"});
                QVERIFY(w.fails->counts().isEmpty());
            }
            QVERIFY(w.queue->files().isEmpty());
            QVERIFY(folderEntries(realTemp).isEmpty());
        }
        // Once the folders work again the recording arrives.
        w.temp = realTemp;
        w.run();
        QVERIFY(QFileInfo::exists(w.queued(kId)));
        QVERIFY(!QFileInfo::exists(b));
    }

    // With no room for the sidecars the recording would lose its id in the queue: it leaves the
    // queue again, the backup stays uncounted with a log line, and once space returns it arrives
    // with its id and output language.
    void sidecarsThatCannotBeWrittenKeepTheBackup() {
        World w = makeWorld();
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 32000));
        QVERIFY(w.age(b, 60));
        FullDisk disk("injected", w.root + "/unused");
        // The ".rid" needs the 20 bytes of kId. With room for 0 it fails itself; with room for
        // exactly 20 it fits and the ".tr" that follows finds nothing left.
        for (qint64 room : {qint64(0), qint64(kId.size())}) {  // no .rid, then a .rid but no .tr
            QVERIFY(disk.fill(room));
            const qint64 mark = logMark();
            w.run({}, QStringLiteral("ja"), disk.calls());
            // 28 is ENOSPC, no space left on the device. The checks below require that recording
            // and sidecars leave the queue again, including a ".rid" that had been written.
            QCOMPARE(logSince(mark), QStringList{kPrefix + " 附檔寫入失敗（28），保留備份"});
            QVERIFY(QFileInfo::exists(b));
            QVERIFY(folderEntries(w.queue->dir()).isEmpty());
            QVERIFY(folderEntries(w.temp).isEmpty());
            // A full disk is not the backup's fault, so it is not counted and any number of such
            // launches keep the backup.
            QVERIFY(w.fails->counts().isEmpty());
        }
        disk.free();
        w.run({}, QStringLiteral("ja"), disk.calls());
        QVERIFY(!QFileInfo::exists(b));
        QCOMPARE(QueueStore::recordId(w.queued(kId)), std::optional<QString>(kId));
        QCOMPARE(readBytes(QueueStore::withExtension(w.queued(kId), "tr")), QByteArray("ja"));
    }

    // Without an output language only the ".rid" is missing on a full disk: the recording's name
    // carries its id, so it is queued all the same and its backup goes.
    void recordIdInTheNameNeedsNoSidecar() {
        World w = makeWorld();
        const QString b = w.backup(kId);
        QVERIFY(writeCaf(b, 32000));
        QVERIFY(w.age(b, 60));
        FullDisk disk("injected", w.root + "/unused");
        QVERIFY(disk.fill());
        const qint64 mark = logMark();
        w.run({}, std::nullopt, disk.calls());
        QCOMPARE(logSince(mark), QStringList{kPrefix + " 已補進佇列（2.0 秒）"});
        QVERIFY(!QFileInfo::exists(b));
        // The recording is the sole entry, with no ".rid" beside it; the two checks after it show
        // that the id is then taken from the name "rec-<id>.m4a".
        QCOMPARE(folderEntries(w.queue->dir()), QStringList{QFileInfo(w.queued(kId)).fileName()});
        QCOMPARE(QueueStore::recordId(w.queued(kId)), std::optional<QString>(kId));
        QVERIFY(CafRecovery::isQueued(kId, *w.queue));
    }

    // A float backup of 1.25 s with samples far outside -1…1 (and infinities, NaN, float64 values
    // beyond float's range) is recovered like any other at launch instead of hanging the encoder.
    // The test's time-out is the guard.
    void backupOfHostileSamplesIsRecovered_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<double>("value");
        constexpr double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("float32 1e8") << 32 << 1e8;
        QTest::newRow("float32 -1e9") << 32 << -1e9;
        QTest::newRow("float32 +inf") << 32 << inf;
        QTest::newRow("float32 -inf") << 32 << -inf;
        QTest::newRow("float32 NaN") << 32 << std::nan("");
        QTest::newRow("float64 1e8") << 64 << 1e8;
        // Beyond float's largest value of about 3.4e38, so any narrowing to float on the way to
        // the encoder has to cope with the overflow.
        QTest::newRow("float64 1e300") << 64 << 1e300;
        QTest::newRow("float64 -inf") << 64 << -inf;
    }
    void backupOfHostileSamplesIsRecovered() {
        QFETCH(int, bits);
        QFETCH(double, value);
        World w = makeWorld();
        const QString b = w.backup(kId);
        // 20000 samples are 1.25 seconds, just above the 1.2 that a take must exceed to be queued.
        std::vector<double> samples(20000);
        // The sign changes every 40 samples, which makes 200 Hz and starts with -value. An
        // infinity thus appears with both signs in its row.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i / 40) % 2 ? value : -value;  // a square wave of that amplitude
        QVERIFY(writeFloatCaf(b, samples, bits));
        QVERIFY(w.age(b, 60));
        w.run();
        QVERIFY(!QFileInfo::exists(b));
        QCOMPARE(w.queue->files(), QStringList{w.queued(kId)});
        Result<MediaInfo> probe = probeAudioFile(w.queued(kId));
        QVERIFY(probe.ok());
        QVERIFY(std::abs(probe.value().durationSec - 1.25) < 0.1);
    }

    // One entry that is not an integer makes the whole map read as empty, even the valid "a"
    // beside it; so does a setting that is no map at all.
    void failureStoreReadsOnlyIntegers() {
        World w = makeWorld();
        QVERIFY(w.defaults->set(DefaultsCafFailStore::kKey, QVariantMap{{"a", 1}, {"b", QStringLiteral("2")}}));
        QVERIFY(w.fails->counts().isEmpty());
        QVERIFY(w.defaults->set(DefaultsCafFailStore::kKey, QVariantMap{{"a", 1}, {"b", 2.5}}));
        QVERIFY(w.fails->counts().isEmpty());
        QVERIFY(w.defaults->set(DefaultsCafFailStore::kKey, QStringLiteral("not a dictionary")));
        QVERIFY(w.fails->counts().isEmpty());

        // A spoilt entry counts every backup as failing for the first time, and is then rewritten.
        QVERIFY(w.defaults->set(DefaultsCafFailStore::kKey, QVariantMap{{kId, QStringLiteral("1")}}));
        // Not audio, so the conversion fails. Had the text "1" been read as a count, this would be
        // the second failure and the backup would be deleted; instead it is kept and the entry
        // rewritten as the integer 1.
        QVERIFY(writeBytes(w.backup(kId), "not audio"));
        QVERIFY(w.age(w.backup(kId), 60));
        w.run();
        QVERIFY(QFileInfo::exists(w.backup(kId)));
        QCOMPARE(w.fails->counts(), (QMap<QString, qint64>{{kId, 1}}));

        w.fails->setCount("other", 1);
        // Removing one id leaves the others alone; removing the last one drops the settings key
        // itself.
        w.fails->remove(kId);
        QCOMPARE(w.fails->counts(), (QMap<QString, qint64>{{"other", 1}}));
        w.fails->remove("other");
        QVERIFY(!w.defaults->contains(DefaultsCafFailStore::kKey));
    }

    void missingBackupFolderDoesNothing() {
        World w = makeWorld();
        // The state before any recording was made: the run has to pass without a log line and
        // without putting anything in the queue.
        QVERIFY(QDir(w.backups).removeRecursively());
        const qint64 mark = logMark();
        w.run();
        QVERIFY(logSince(mark).isEmpty());
        QVERIFY(folderEntries(w.queue->dir()).isEmpty());
    }

    void discardEndsTheTakeAndDropsItsBackup() {
        World w = makeWorld();
        const QString other = QStringLiteral("fedcba9876543210fedc");
        QVERIFY(writeCaf(w.backup(kId), 100));
        QVERIFY(writeCaf(w.backup(other), 100));
        // ActiveTakes belongs to the process and not to the World, so what is inserted here has to
        // be gone by the end of the test; discard takes out one id and the last line the other.
        ActiveTakes::insert(kId);
        ActiveTakes::insert(other);

        // With no id there is nothing to discard, and both files and both active takes must be
        // left alone.
        CafRecovery::discard(std::nullopt, w.backups);
        QCOMPARE(folderEntries(w.backups).size(), 2);
        QVERIFY(ActiveTakes::contains(kId));

        // Does two things for this id: it ends the take's active state and deletes its backup. The
        // other take shows that neither reaches further.
        CafRecovery::discard(kId, w.backups);
        QVERIFY(!ActiveTakes::contains(kId));
        QVERIFY(ActiveTakes::contains(other));
        QCOMPARE(folderEntries(w.backups), QStringList{other + ".caf"});
        CafRecovery::discard(kId, w.backups);  // already gone: no error, nothing else touched
        QCOMPARE(folderEntries(w.backups), QStringList{other + ".caf"});
        ActiveTakes::remove(other);
    }

    void convertGivesTheLengthAndLeavesNothingOnFailure() {
        World w = makeWorld();
        const QString b = w.root + "/b.caf";
        QVERIFY(writeCaf(b, 40000));
        const QString target = w.temp + "/out.m4a";
        // An old file at the target, which the conversion has to replace rather than stumble over.
        QVERIFY(writeBytes(target, "stale"));
        Result<double> ok = CafRecovery::convert(b, target);
        QVERIFY(ok.ok());
        // 40000 / 16000 is 2.5, which a double holds exactly, so no tolerance is needed.
        QCOMPARE(ok.value(), 2.5);
        QCOMPARE(probeAudioFile(target).value().codec, QStringLiteral("aac"));

        // A backup without frames is an error for convert itself; the "too short" answer seen in
        // decidesEachBackup comes from the recovery run around it.
        QVERIFY(writeCaf(b, 0));
        Result<double> empty = CafRecovery::convert(b, target);
        QVERIFY(!empty.ok());
        QCOMPARE(empty.error().domain, CafRecovery::kConvertErrorDomain);
        // The recording from the successful call above was still at the target, so a failed
        // conversion removes what was there before as well.
        QVERIFY(!QFileInfo::exists(target));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included here, after
// the definition, for the slots to be found and linked.
SHUOJIAN_TEST_MAIN(CafRecoveryTest)
#include "test_caf_recovery.moc"
