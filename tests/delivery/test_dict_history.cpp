#include "delivery/DictHistory.h"
#include "tests/delivery/FsTestUtil.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace FsTestUtil;
using Entry = DictHistory::Entry;
Q_DECLARE_METATYPE(std::vector<Entry>)

class DictHistoryTest : public QObject {
    Q_OBJECT

    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    double nowS() const { return double(now.toSecsSinceEpoch()); }

    QString freshFile() {
        static int n = 0;
        return TestSupport::sandboxRoot() + QStringLiteral("/hist-%1/history/history.json").arg(++n);
    }

    static QStringList texts(const std::vector<Entry>& entries) {
        QStringList out;
        for (const Entry& e : entries)
            out << e.text;
        return out;
    }

private slots:
    void standardFileIsInTheAppFolder() {
        const DictHistory h;
        QVERIFY(h.file().endsWith(QStringLiteral("/ShuojianMac/history/history.json")));
        QVERIFY(h.file().startsWith(TestSupport::sandboxRoot()));
        QVERIFY(!QFileInfo::exists(h.file()));
    }

    void firstAddCreatesPrivateFolderAndFile() {
        const DictHistory h(freshFile());
        QVERIFY(h.load(now).empty());
        QVERIFY(!QFileInfo::exists(QFileInfo(h.file()).absolutePath()));
        QVERIFY(h.add(QStringLiteral("你好，世界"), now));
        QCOMPARE(TestSupport::fileMode(QFileInfo(h.file()).absolutePath()), 0700);
        QCOMPARE(TestSupport::fileMode(h.file()), 0600);
        const std::vector<Entry> got = h.load(now);
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0], (Entry{nowS(), 5, QStringLiteral("你好，世界")}));
        // The file is one compact array of {"t","n","text"}.
        const QByteArray raw = readBytes(h.file());
        QVERIFY(!raw.contains('\n'));
        const QJsonArray arr = QJsonDocument::fromJson(raw).array();
        QCOMPARE(arr.size(), 1);
        QCOMPARE(arr[0].toObject().keys(), (QStringList{"n", "t", "text"}));
    }

    void prune_data() {
        QTest::addColumn<std::vector<Entry>>("input");  // t relative to now
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("exactly 86400 s kept, a second older dropped")
            << std::vector<Entry>{{-86400, 1, "edge"}, {-86401, 1, "old"}} << QStringList{"edge"};
        QTest::newRow("future kept and first")
            << std::vector<Entry>{{-10, 1, "past"}, {+3600, 1, "future"}} << QStringList{"future", "past"};
        QTest::newRow("empty text dropped") << std::vector<Entry>{{-1, 0, ""}, {-2, 1, "x"}} << QStringList{"x"};
        QTest::newRow("equal times keep their order")
            << std::vector<Entry>{{-5, 1, "a"}, {-1, 1, "b"}, {-5, 1, "c"}, {-5, 1, "d"}} << QStringList{"b", "a", "c", "d"};
        QTest::newRow("fractional second over the edge")
            << std::vector<Entry>{{-86400.001, 1, "gone"}, {-86399.999, 1, "stays"}} << QStringList{"stays"};
        std::vector<Entry> many;
        QStringList newest;
        for (int i = 0; i < 25; ++i)
            many.push_back({-double(i), 1, QString::number(i)});
        for (int i = 0; i < 20; ++i)
            newest << QString::number(i);
        std::reverse(many.begin(), many.end());
        QTest::newRow("newest 20 of 25") << many << newest;
    }

    void prune() {
        QFETCH(std::vector<Entry>, input);
        QFETCH(QStringList, kept);
        for (Entry& e : input)
            e.t += nowS();
        QCOMPARE(texts(DictHistory::prune(input, now)), kept);
        // Loading prunes the same way.
        const DictHistory h(freshFile());
        QVERIFY(h.save(input));
        QCOMPARE(texts(h.load(now)), kept);
    }

    void twentyOneAddsKeepTheNewestTwenty() {
        const DictHistory h(freshFile());
        for (int i = 0; i < 21; ++i)
            QVERIFY(h.add(QStringLiteral("text %1").arg(i), now.addSecs(i * 60)));
        const std::vector<Entry> got = h.load(now.addSecs(21 * 60));
        QCOMPARE(got.size(), size_t(20));
        QCOMPARE(got.front().text, QStringLiteral("text 20"));
        QCOMPARE(got.back().text, QStringLiteral("text 1"));
        // A day later the readers see nothing, although the file was not touched.
        QVERIFY(h.load(now.addSecs(21 * 60 + 86401)).empty());
        QCOMPARE(DictHistory::decode(readBytes(h.file()))->size(), size_t(20));
    }

    void addOfAnEmptyTextStoresNothingNew() {
        const DictHistory h(freshFile());
        QVERIFY(h.add("kept", now));
        QVERIFY(h.add("", now.addSecs(1)));
        QCOMPARE(texts(h.load(now.addSecs(1))), QStringList{"kept"});
        QCOMPARE(DictHistory::decode(readBytes(h.file()))->size(), size_t(1));
    }

    void characterCount_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("ascii") << QStringLiteral("hello") << qint64(5);
        QTest::newRow("han") << QStringLiteral("說箋") << qint64(2);
        QTest::newRow("combining accent") << QStringLiteral("e\u0301") << qint64(1);
        QTest::newRow("astral emoji") << QStringLiteral("\U0001F600") << qint64(1);
        QTest::newRow("family emoji") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << qint64(1);
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << qint64(3);
    }

    void characterCount() {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QCOMPARE(DictHistory::characterCount(text), count);
    }

    // A damaged element is left out and the good ones kept (said once in mic.log however often the
    // file is read); the first save over a damaged file keeps it as it was beside it, once.
    void damagedFile_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("missing n") << QByteArray(R"([{"t":1773144000,"n":1,"text":"a"},{"t":1773144000,"text":"b"}])") << QStringList{"a"};
        QTest::newRow("n as text") << QByteArray(R"([{"t":1773144000,"n":"1","text":"a"}])") << QStringList{};
        QTest::newRow("n with a fraction") << QByteArray(R"([{"t":1773144000,"n":1.5,"text":"a"}])") << QStringList{};
        QTest::newRow("t as text") << QByteArray(R"([{"t":"1773144000","n":1,"text":"a"}])") << QStringList{};
        QTest::newRow("text null") << QByteArray(R"([{"t":1773144000,"n":1,"text":null}])") << QStringList{};
        QTest::newRow("text a number") << QByteArray(R"([{"t":1773144000,"n":1,"text":5}])") << QStringList{};
        QTest::newRow("element not an object") << QByteArray(R"([{"t":1773144000,"n":1,"text":"a"},3])") << QStringList{"a"};
        QTest::newRow("one bad among good")
            << QByteArray(R"([{"t":1773144000,"n":1,"text":"a"},{"t":1773143990,"n":"x","text":"b"},{"t":1773143980,"n":1,"text":"c"}])")
            << QStringList{"a", "c"};
        QTest::newRow("object root") << QByteArray(R"({"t":1773144000,"n":1,"text":"a"})") << QStringList{};
        QTest::newRow("truncated") << QByteArray(R"([{"t":1773144000,"n":1,"text":"a"},{"t":17)") << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe[{", 5) << QStringList{};
    }

    void damagedFile() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, kept);
        const DictHistory h(freshFile());
        QVERIFY(QDir().mkpath(QFileInfo(h.file()).absolutePath()));
        QVERIFY(writeBytes(h.file(), json));
        LogTail log;
        (void)log.take();
        QCOMPARE(texts(h.load(now)), kept);
        QCOMPARE(texts(h.load(now)), kept);
        QCOMPARE(DictHistory(h.file()).load(now).size(), size_t(kept.size()));
        QCOMPARE(log.take().filter(QStringLiteral("最近紀錄：")).size(), json.isEmpty() ? 0 : 1);
        QVERIFY(!DictHistory::decode(json));
        // The next writer keeps the good entries and the damaged file beside the new one.
        QVERIFY(h.add("fresh", now));
        QCOMPARE(texts(h.load(now)), QStringList{"fresh"} + kept);
        QVERIFY(DictHistory::decode(readBytes(h.file())));
        if (json.isEmpty()) {
            QVERIFY(!QFileInfo::exists(h.backupFile()));  // nothing in it to keep
            return;
        }
        QCOMPARE(readBytes(h.backupFile()), json);
        QCOMPARE(TestSupport::fileMode(h.backupFile()), 0600);
        // Written once: later saves, and a later damage, leave the first copy as it was.
        QVERIFY(h.add("more", now));
        QVERIFY(writeBytes(h.file(), "[7]"));
        QVERIFY(h.add("after", now));
        QCOMPARE(readBytes(h.backupFile()), json);
    }

    // Without room for its copy, a damaged file is not replaced: the save fails and both stay.
    void aDamagedFileIsNotReplacedWithoutItsCopy() {
        const QString file = freshFile();
        FullDisk disk("injected", QFileInfo(file).absolutePath());
        const DictHistory h(file, disk.calls());
        const QByteArray json = R"([{"t":1773144000,"n":1,"text":"a"},{"bad":1}])";
        QVERIFY(writeBytes(file, json));
        QVERIFY(disk.fill(json.size() - 1));
        QVERIFY(!h.add("x", now));
        QCOMPARE(readBytes(file), json);
        QVERIFY(!QFileInfo::exists(h.backupFile()));
        QVERIFY(h.problem().has_value());
        disk.free();
        QVERIFY(h.add("x", now));
        QCOMPARE(readBytes(h.backupFile()), json);
        QCOMPARE(texts(h.load(now)), (QStringList{"x", "a"}));
    }

    void readsWhatOtherEncodersWrite() {
        // Escaped slashes, integral t, extra members and spacing are all fine.
        const QByteArray json = R"([ {"text":"a\/b","n":3,"t":1773144000,"extra":true},
                                     {"t":1773143999.25,"n":1.0,"text":"c"} ])";
        const std::optional<std::vector<Entry>> got = DictHistory::decode(json);
        QVERIFY(got);
        QCOMPARE(*got, (std::vector<Entry>{{1773144000, 3, "a/b"}, {1773143999.25, 1, "c"}}));
    }

    void roundTripKeepsFractionalTimes() {
        const DictHistory h(freshFile());
        const std::vector<Entry> in{{nowS() - 0.001, 2, "ab"}, {nowS() - 1.0 / 3.0, 1, "c"}};
        QVERIFY(h.save(in));
        QCOMPARE(h.load(now), in);
    }

    void clearingWritesAnEmptyArray() {
        const DictHistory h(freshFile());
        QVERIFY(h.add("x", now));
        {
            std::lock_guard<std::mutex> g(DictHistory::lock());
            QVERIFY(h.save({}));
        }
        QCOMPARE(readBytes(h.file()), QByteArray("[]"));
        QVERIFY(h.load(now).empty());
        QCOMPARE(TestSupport::fileMode(h.file()), 0600);
    }

    void saveThatCannotWriteReportsFalseAndKeepsTheOldFile() {
        // Folder blocked by a plain file: nothing is written, nothing crashes.
        const QString blocker = TestSupport::sandboxRoot() + "/hist-blocker";
        QVERIFY(writeBytes(blocker, "file"));
        const DictHistory blocked(blocker + "/history/history.json");
        QVERIFY(!blocked.save({{nowS(), 1, "x"}}));
        QVERIFY(!blocked.add("x", now));
        QVERIFY(blocked.load(now).empty());

        // A folder that takes no new files: the failed save leaves the old history whole.
        const DictHistory h(freshFile());
        QVERIFY(h.add("old", now));
        const QByteArray before = readBytes(h.file());
        ImmutableGuard frozen(QFileInfo(h.file()).absolutePath());
        if (!frozen.active)
            QSKIP("this file system has no immutable flag");
        QVERIFY(!h.add("new", now.addSecs(1)));
        QCOMPARE(readBytes(h.file()), before);
        QCOMPARE(texts(h.load(now)), QStringList{"old"});
    }

    // A history file that is there but cannot be read (another user's after a start through
    // sudo) loads as empty, but neither a new text nor a clearing replaces it: false, and it is
    // whole once it can be read again.
    void unreadableFileIsLeftAsItIs() {
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        const DictHistory h(freshFile());
        QVERIFY(h.add("去台北", now));
        QVERIFY(h.add("開會", now.addSecs(1)));
        const QByteArray before = readBytes(h.file());
        const QByteArray native = QFile::encodeName(h.file());
        QCOMPARE(::chmod(native.constData(), 0), 0);
        QVERIFY(h.load(now).empty());
        QVERIFY(!h.add("new text", now.addSecs(2)));
        {
            std::lock_guard<std::mutex> g(DictHistory::lock());
            QVERIFY(!h.save({}));
        }
        QCOMPARE(::chmod(native.constData(), 0600), 0);
        QCOMPARE(readBytes(h.file()), before);
        QCOMPARE(texts(h.load(now.addSecs(2))), (QStringList{"開會", "去台北"}));
    }

    // On a full disk `add` reports false and the history already there stays byte for byte; with
    // space back the next add succeeds and keeps both texts.
    void addOnFullDisk_data() { FullDisk::addRows(); }
    void addOnFullDisk() {
        QFETCH(QByteArray, kind);
        static int n = 0;
        FullDisk disk(kind, TestSupport::sandboxRoot() + QStringLiteral("/hist-disk-%1").arg(++n));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const DictHistory h(disk.folder() + "/history/history.json", disk.calls());
        for (int i = 0; i < 15; ++i)
            QVERIFY(h.add(QStringLiteral("dictated text number %1 ").arg(i).repeated(10), now.addSecs(i)));
        const QByteArray before = readBytes(h.file());
        QVERIFY(before.size() > 4000);

        QVERIFY(disk.fill());
        QVERIFY(!h.add("lost to the full disk", now.addSecs(20)));
        QCOMPARE(readBytes(h.file()), before);
        QCOMPARE(h.load(now.addSecs(20)).size(), size_t(15));
        QCOMPARE(QDir(QFileInfo(h.file()).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.json"});

        disk.free();
        QVERIFY(h.add("after space returned", now.addSecs(21)));
        const std::vector<Entry> after = h.load(now.addSecs(21));
        QCOMPARE(after.size(), size_t(16));
        QCOMPARE(after.front().text, QStringLiteral("after space returned"));
    }

    // What a save needs, asked before anything is sent: the folder, a file that can be read, room
    // for the file and a long entry more. What it lacks is named (the folder of a full disk, the
    // file otherwise) and stays the history's problem until a save or check succeeds; the check
    // leaves nothing behind and changes nothing.
    void checkWritableNamesWhatASaveLacks_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("injected full disk") << QByteArray("injected");
        QTest::newRow("tmpfs full disk") << QByteArray("tmpfs");
        QTest::newRow("room for the file but not a long entry") << QByteArray("tight");
        QTest::newRow("unreadable file") << QByteArray("unreadable");
        QTest::newRow("folder blocked by a file") << QByteArray("blocked");
        QTest::newRow("immutable folder") << QByteArray("immutable");
    }
    void checkWritableNamesWhatASaveLacks() {
        QFETCH(QByteArray, kind);
        if (kind == "unreadable")
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        static int n = 0;
        FullDisk disk(kind == "tmpfs" ? kind : QByteArray("injected"),
                      TestSupport::sandboxRoot() + QStringLiteral("/hist-check-%1").arg(++n));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString file = disk.folder() + (kind == "blocked" ? "/blocker/history.json" : "/history/history.json");
        const DictHistory h(file, disk.calls());
        if (kind != "blocked")
            QVERIFY(h.add("已在的字", now));
        const QByteArray before = readBytes(h.file());
        if (kind != "blocked")
            QCOMPARE(h.checkWritable(), std::optional<FileProblem>());
        FileProblem expected{FileProblem::Kind::diskFull, QFileInfo(file).absolutePath(), {}};
        const QByteArray native = QFile::encodeName(file);
        std::optional<ImmutableGuard> frozen;
        if (kind == "immutable") {
            frozen.emplace(QFileInfo(file).absolutePath());
            if (!frozen->active)
                QSKIP("this file system has no immutable flag");
            expected = {FileProblem::Kind::unwritable, file, {}};
        } else if (kind == "unreadable") {
            QCOMPARE(::chmod(native.constData(), 0), 0);
            expected = {FileProblem::Kind::unreadable, file, {}};
        } else if (kind == "blocked") {
            QVERIFY(writeBytes(disk.folder() + "/blocker", "file"));
            expected = {FileProblem::Kind::unwritable, file, {}};
        } else {
            QVERIFY(disk.fill(kind == "tight" ? before.size() + 100 : 0));
        }
        QCOMPARE(h.checkWritable(), std::optional<FileProblem>(expected));
        QCOMPARE(h.problem(), std::optional<FileProblem>(expected));
        QCOMPARE(DictHistory(h).problem(), std::optional<FileProblem>(expected));  // copies share it
        if (kind == "unreadable")
            QCOMPARE(::chmod(native.constData(), 0600), 0);
        frozen.reset();
        if (kind != "blocked") {
            QCOMPARE(readBytes(h.file()), before);
            QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"history.json"});
        }
        if (kind == "blocked")
            QVERIFY(QFile::remove(disk.folder() + "/blocker"));
        else
            disk.free();
        QVERIFY(h.add("有空間了", now.addSecs(1)));
        QCOMPARE(h.problem(), std::optional<FileProblem>());
    }

    void concurrentWritersLoseNothingAndReadersSeeWholeFiles() {
        const DictHistory h(freshFile());
        constexpr int kWriters = 20;  // one text each, all 20 must survive
        std::atomic<int> partialReads{0}, wholeReads{0};
        // Stopped and joined however the test ends.
        std::jthread reader([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const QByteArray raw = readBytes(h.file());
                if (raw.isEmpty())
                    continue;
                if (DictHistory::decode(raw))
                    ++wholeReads;
                else
                    ++partialReads;
            }
        });
        for (int round = 0; round < 5; ++round) {
            QVERIFY(h.save({}));
            std::latch start(kWriters);
            std::atomic<int> failures{0};
            std::vector<std::thread> writers;
            for (int w = 0; w < kWriters; ++w)
                writers.emplace_back([&, w] {
                    start.arrive_and_wait();  // every load-change-save contends at once
                    if (!h.add(QStringLiteral("r%1-w%2").arg(round).arg(w, 2, 10, QLatin1Char('0'))))
                        ++failures;
                });
            for (std::thread& t : writers)
                t.join();
            QCOMPARE(failures.load(), 0);
            QStringList got = texts(h.load(QDateTime::currentDateTimeUtc()));
            got.sort();
            QStringList expected;
            for (int w = 0; w < kWriters; ++w)
                expected << QStringLiteral("r%1-w%2").arg(round).arg(w, 2, 10, QLatin1Char('0'));
            QCOMPARE(got, expected);
        }
        reader.request_stop();
        reader.join();
        QCOMPARE(partialReads.load(), 0);
        QVERIFY(wholeReads.load() > 0);
    }
};

SHUOJIAN_TEST_MAIN(DictHistoryTest)
#include "test_dict_history.moc"
