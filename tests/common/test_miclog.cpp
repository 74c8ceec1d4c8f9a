/*
 * Drives the log through its public calls and then judges the bytes it left on disk. A test
 * usually puts something at the log path (nothing, raw bytes, a FIFO, a folder), calls
 * MicLog::write, waits with MicLog::sync and reads the file back. The sync matters because lines
 * are queued, so a file read before it may still lack them. All tests share one log path and one
 * replaceable open function, so each test starts from a removed file, and those that replace the
 * function put the default back.
 */
#include "common/MicLog.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {
// Group 1 is the stamp and group 2 everything after exactly one space, so a message with leading
// blanks keeps them in group 2. The dot does not match a line feed, so text has to be split into
// lines first.
const QRegularExpression stampedLine(QStringLiteral("^(\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.*)$"));

// A log that is missing or cannot be opened reads as empty, so callers that need a line must check
// the content.
QByteArray logBytes() {
    QFile f(MicLog::fileURL());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Replaces the whole log with the given bytes. A failed check here returns only from this helper;
// the calling test runs on, though it is marked as failed.
void writeRaw(const QByteArray& bytes) {
    QFile f(MicLog::fileURL());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The fixed seed gives the same bytes on every run. Unlike a repeated filler, they show a cut made
// even one byte off.
QByteArray randomBytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}
}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the one it is named after.
class TestMicLog : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and every data row. The sync comes first because a line still queued
    // from the previous test could otherwise create the file again after it was removed.
    void init() {
        MicLog::sync();
        QFile::remove(MicLog::fileURL());
    }

    void firstLineCreatesFolderAndFile() {
        const QString folder = QFileInfo(MicLog::fileURL()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(!QFileInfo::exists(folder));

        MicLog::write(QStringLiteral("啟動 first"));
        MicLog::sync();

        const QStringList lines = QString::fromUtf8(logBytes()).split(u'\n');
        QCOMPARE(lines.size(), 2);  // one line, then nothing after its line feed
        QVERIFY(lines[1].isEmpty());
        const auto m = stampedLine.match(lines[0]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(m.captured(2), QStringLiteral("啟動 first"));
    }

    // A writer that held on to its descriptor would keep appending to the deleted file, and
    // nothing would be found at the path. The single line feed at the end shows that the file was
    // started from nothing.
    void folderDeletedWhileRunningIsMadeAgain() {
        MicLog::write(QStringLiteral("before"));
        MicLog::sync();
        QVERIFY(logBytes().contains("before"));
        QVERIFY(QDir(Paths::appFolder()).removeRecursively());

        MicLog::write(QStringLiteral("after"));
        MicLog::sync();
        const QByteArray bytes = logBytes();
        QVERIFY(!bytes.contains("before"));
        QVERIFY(bytes.endsWith(" after\n"));
        QCOMPARE(bytes.count('\n'), 1);
    }

    void messageWrittenAsGiven_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("afterStamp");  // the bytes that follow the 18-byte timestamp
        QTest::newRow("empty") << QString() << QByteArray(" \n");
        QTest::newRow("line feed inside") << QStringLiteral("first\nsecond") << QByteArray(" first\nsecond\n");
        // Three spaces are expected: the separator plus the two that belong to the message.
        QTest::newRow("not trimmed") << QStringLiteral("  padded \t") << QByteArray("   padded \t\n");
        QTest::newRow("utf-8") << QStringLiteral("類別=builtin 輸入=麥克風 藍牙=否")
                               << QStringLiteral(" 類別=builtin 輸入=麥克風 藍牙=否\n").toUtf8();
        // The message must not pass through a formatting step, which would replace or drop these
        // sequences.
        QTest::newRow("percent signs") << QStringLiteral("%@ %d 100%") << QByteArray(" %@ %d 100%\n");
    }
    void messageWrittenAsGiven() {
        QFETCH(QString, message);
        QFETCH(QByteArray, afterStamp);
        MicLog::write(message);
        MicLog::sync();
        const QByteArray bytes = logBytes();
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // The stamp is checked apart from the message, since a message may hold a line feed. The
        // added " x" supplies the space the pattern wants after the stamp, and Latin-1 maps one
        // byte to one character, so the first 18 bytes stay 18 characters.
        QVERIFY(stampedLine.match(QString::fromLatin1(bytes.left(18)) + QStringLiteral(" x")).hasMatch());
        QCOMPARE(bytes.mid(18), afterStamp);
    }

    // The clock is read on both sides of the call, so the stamp must fall between the two
    // readings, ends included.
    void timestampIsTheMomentOfTheCall() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        MicLog::write(QStringLiteral("now"));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        MicLog::sync();
        const auto m = stampedLine.match(QString::fromUtf8(logBytes()).section(u'\n', 0, 0));
        QVERIFY(m.hasMatch());
        const QString stamp = m.captured(1);
        // Fixed-width digits compare like times (within one year).
        QVERIFY2(stamp >= MicLog::timestamp(before) && stamp <= MicLog::timestamp(after), qPrintable(stamp));
    }

    void timestampIsNotTakenWhenTheLineIsWritten() {
        // With a slow disk the first append waits in open(), holding up the queue; the line queued
        // behind it must still carry the time of its call, not of its write.
        std::atomic<bool> held{true};
        // The function captures a local by reference, so it must be taken out before the test
        // returns, and only after the sync, when no append is still inside it.
        MicLog::setOpenForTests([&held](const char* path, int flags, mode_t mode) {
            while (held)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return ::open(path, flags, mode);
        });
        MicLog::write(QStringLiteral("first"));
        MicLog::write(QStringLiteral("second"));
        // Read after both calls, so it is the latest time either line may carry. Reaching this
        // point also shows that write returns while the file is still being opened, as held is
        // released only further down.
        const qint64 called = QDateTime::currentMSecsSinceEpoch();
        QThread::msleep(300);
        const qint64 releasedAt = QDateTime::currentMSecsSinceEpoch();
        held = false;
        MicLog::sync();
        MicLog::setOpenForTests({});
        const QStringList lines = QString::fromUtf8(logBytes()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const auto m = stampedLine.match(lines[1]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[1]));
        QCOMPARE(m.captured(2), QStringLiteral("second"));
        // Makes sure the pause shows up in the stamps; without a difference the next check could
        // not tell call time from write time.
        QVERIFY(MicLog::timestamp(called) < MicLog::timestamp(releasedAt));
        QVERIFY2(m.captured(1) <= MicLog::timestamp(called), qPrintable(m.captured(1)));
    }

    // A FIFO at the path, with or without a reader: nothing waits for it (not the writer, not the
    // lines behind, not the drain at quit), nothing is written into it, and it is left as it is.
    void fifoAtThePathNeverBlocks_data() {
        QTest::addColumn<bool>("reader");
        QTest::newRow("nobody reads it") << false;
        QTest::newRow("someone reads it") << true;
    }
    // The two rows fail differently. With no reader, a plain open for writing waits for one; with
    // a reader, the open succeeds and the lines would vanish into the pipe.
    void fifoAtThePathNeverBlocks() {
        QFETCH(bool, reader);
        const QByteArray path = QFile::encodeName(MicLog::fileURL());
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
        // O_NONBLOCK lets the read end open at once although nobody has the write end open.
        const int readFd = reader ? ::open(path.constData(), O_RDONLY | O_NONBLOCK) : -1;
        QVERIFY(!reader || readFd >= 0);
        MicLog::write(QStringLiteral("one"));
        MicLog::write(QStringLiteral("two"));
        std::atomic<bool> synced{false};
        // The sync runs on its own thread so that a log stuck on the FIFO shows as a timeout here
        // instead of hanging the test.
        std::thread drain([&] {
            MicLog::sync();
            synced = true;
        });
        const bool quick = TestSupport::waitUntil([&] { return synced.load(); }, TestSupport::kEventLimitMs);
        if (!quick) {
            // Let the blocked writer go so that the test ends, then fail.
            const int unblock = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
            // The join has to come before the check below: a failed QVERIFY returns, and
            // destroying a thread that was not joined ends the program.
            drain.join();
            ::close(unblock);
        } else {
            drain.join();
        }
        QVERIFY2(quick, "the log waited for the FIFO");
        struct stat st {};
        QVERIFY(::lstat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        if (reader) {
            char buf[64];
            // Written lines would give a positive count, and a writer still holding the FIFO open
            // would give -1 with EAGAIN.
            QCOMPARE(::read(readFd, buf, sizeof buf), ssize_t(0));  // no writer ever: end of file at once
            ::close(readFd);
        }
        QVERIFY(::unlink(path.constData()) == 0);
        MicLog::write(QStringLiteral("after"));
        MicLog::sync();
        const QByteArray bytes = logBytes();
        QVERIFY(bytes.endsWith(" after\n"));
        // One line feed means that "one" and "two" were dropped, not kept back and written once
        // the path was free.
        QCOMPARE(bytes.count('\n'), 1);
    }

    // A log the program may write but not read cannot keep its tail at the trim: it starts anew
    // instead of growing without bound. As root no permission bit stops a read, so the read is
    // refused by the open the appends make ("injected"); "mode 0200" is the real thing for a
    // user without that privilege.
    void unreadableLogStartsAnewAtTheLimit_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("injected") << "injected";
        QTest::newRow("mode 0200") << "mode";
    }
    void unreadableLogStartsAnewAtTheLimit() {
        QFETCH(QString, how);
        if (how == QLatin1String("mode") && ::geteuid() == 0)
            QSKIP("root reads a file whatever its mode; the injected row stands for it");
        writeRaw(randomBytes(512001));
        if (how == QLatin1String("mode"))
            QVERIFY(QFile::setPermissions(MicLog::fileURL(), QFileDevice::WriteOwner));
        else
            MicLog::setOpenForTests([](const char* path, int flags, mode_t mode) {
                // Refuses every open that asks for reading, whether read-only or read-write, and
                // lets write-only ones through, like a file with mode 0200.
                if ((flags & O_ACCMODE) != O_WRONLY) {
                    errno = EACCES;
                    return -1;
                }
                return ::open(path, flags, mode);
            });
        MicLog::write(QStringLiteral("anew"));
        MicLog::sync();
        MicLog::write(QStringLiteral("then"));
        MicLog::sync();
        MicLog::setOpenForTests({});
        // The test itself has to read the log back, which the write-only mode would prevent.
        QFile::setPermissions(MicLog::fileURL(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QStringList lines = QString::fromUtf8(logBytes()).split(u'\n', Qt::SkipEmptyParts);
        // The random bytes contain line feeds, so any part of them left over would add lines to
        // these two.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(stampedLine.match(lines[0]).captured(2), QStringLiteral("anew"));
        QCOMPARE(stampedLine.match(lines[1]).captured(2), QStringLiteral("then"));  // below the limit: appended
    }

    // The dates are built in local time and go through milliseconds since the epoch, so the
    // expected text holds only if the stamp is local time too. The last row passes a negative
    // count.
    void timestampFormat_data() {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("expected");
        QTest::newRow("morning") << QDateTime(QDate(2026, 3, 7), QTime(9, 5, 2, 7)) << "03-07 09:05:02.007";
        QTest::newRow("evening") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)) << "12-31 23:59:59.999";
        QTest::newRow("midnight") << QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0, 0)) << "01-01 00:00:00.000";
        QTest::newRow("before 1970") << QDateTime(QDate(1969, 7, 20), QTime(20, 17, 40, 250)) << "07-20 20:17:40.250";
    }
    void timestampFormat() {
        QFETCH(QDateTime, when);
        QFETCH(QString, expected);
        // The user's locale must not reach log lines (digits, calendar).
        const QLocale previous;
        // The default is put back before the comparison, because a failed QCOMPARE returns and
        // would leave the Arabic locale to later tests.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        const QString got = MicLog::timestamp(when.toMSecsSinceEpoch());
        QLocale::setDefault(previous);
        QCOMPARE(got, expected);
    }

    // The limit is tested on the size before the append and must be exceeded: a file of exactly
    // 512000 bytes is kept whole and ends at 512029.
    void trimming_data() {
        QTest::addColumn<qsizetype>("existing");
        QTest::addColumn<bool>("trimmed");
        QTest::newRow("small file") << qsizetype(1000) << false;
        QTest::newRow("exactly 512000") << qsizetype(512000) << false;
        QTest::newRow("512001") << qsizetype(512001) << true;
        QTest::newRow("far over") << qsizetype(900000) << true;
    }
    void trimming() {
        QFETCH(qsizetype, existing);
        QFETCH(bool, trimmed);
        const QByteArray old = randomBytes(existing);
        writeRaw(old);
        MicLog::write(QStringLiteral("next line"));
        MicLog::sync();
        const QByteArray bytes = logBytes();
        QVERIFY(bytes.endsWith(" next line\n"));
        const QByteArray kept = bytes.left(bytes.size() - 29);  // 18 stamp + " next line\n"
        if (trimmed) {
            QCOMPARE(kept.size(), qsizetype(256000));
            // For 512001 old bytes the first 256001 go; for 900000 the first 644000 go.
            QVERIFY(kept == old.right(256000));  // a plain byte cut, not moved to a line start
        } else {
            QVERIFY(kept == old);
        }
    }

    void trimRecursOnceTheFileGrowsAgain() {
        writeRaw(randomBytes(512001));
        MicLog::write(QStringLiteral("cut"));
        MicLog::sync();
        // 23 is the 18-byte stamp plus " cut" and the line feed.
        QCOMPARE(QFileInfo(MicLog::fileURL()).size(), qint64(256000 + 23));
        // Fill up to just over the limit with lines; the line after that cuts again.
        const QString filler(200, u'x');
        qint64 size = 0;
        int lines = 0;
        do {
            MicLog::write(filler);
            MicLog::sync();
            size = QFileInfo(MicLog::fileURL()).size();
            ++lines;
            // Stops the loop if the file never grows past the limit. Each filler line takes 220
            // bytes, so getting from 256023 to above 512000 needs 1164 of them.
            QVERIFY(lines < 2000);
        } while (size <= 512000);
        MicLog::write(QStringLiteral("again"));
        MicLog::sync();
        const QByteArray bytes = logBytes();
        QCOMPARE(bytes.size(), qsizetype(256000 + 25));
        QVERIFY(bytes.endsWith(" again\n"));
    }

    // Lines of different writers may mix freely, but each writer's own must appear in the order it
    // wrote them. The 2000 lines take at most 43 bytes each, about 86000 in all, so no trim
    // removes any.
    void linesFromManyThreadsStayWholeAndInOrder() {
        constexpr int writers = 8;
        constexpr int perWriter = 250;
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([w] {
                for (int i = 0; i < perWriter; ++i)
                    MicLog::write(QStringLiteral("writer=%1 n=%2 聲道=1").arg(w).arg(i));
            });
        }
        for (auto& t : threads)
            t.join();
        // Called after the joins, so that every line is already queued when the wait begins.
        MicLog::sync();

        static const QRegularExpression body(QStringLiteral("^writer=(\\d+) n=(\\d+) 聲道=1$"));
        const QStringList lines = QString::fromUtf8(logBytes()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), writers * perWriter);
        // Holds the number expected next from each writer; a lost, doubled or swapped line breaks
        // the comparison at that point.
        std::vector<int> next(writers, 0);
        for (const QString& line : lines) {
            const auto m = stampedLine.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const auto b = body.match(m.captured(2));
            QVERIFY2(b.hasMatch(), qPrintable(line));
            const int w = b.captured(1).toInt();
            QCOMPARE(b.captured(2).toInt(), next[w]);
            ++next[w];
        }
        for (int w = 0; w < writers; ++w)
            QCOMPARE(next[w], perWriter);
    }

    void unwritableFileIsSkipped() {
        // A path that cannot be written (a folder in its place) loses that line quietly and does
        // not stop later lines once it is gone.
        QVERIFY(QDir().mkpath(MicLog::fileURL()));
        MicLog::write(QStringLiteral("lost"));
        MicLog::sync();
        // The folder must still be there: the log may not clear the path to make room for its
        // file.
        QVERIFY(QFileInfo(MicLog::fileURL()).isDir());
        QVERIFY(QDir(MicLog::fileURL()).removeRecursively());
        MicLog::write(QStringLiteral("kept"));
        MicLog::sync();
        QVERIFY(logBytes().endsWith(" kept\n"));
    }
};

SHUOJIAN_TEST_MAIN(TestMicLog)
#include "test_miclog.moc"
