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
    // file is read); a save over a damaged file keeps it as it was beside it, once, and says so.
    // Damage found later is kept too, in a copy of its own.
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
        const QStringList read = log.take().filter(QStringLiteral("最近紀錄："));
        QCOMPARE(read.size(), json.isEmpty() ? 0 : 1);
        // Reading keeps nothing yet, and does not say it does.
        QVERIFY(read.filter(QStringLiteral(".bak")).isEmpty());
        QVERIFY(!DictHistory::decode(json));
        // The next writer keeps the good entries and the damaged file beside the new one.
        QVERIFY(h.add("fresh", now));
        QCOMPARE(texts(h.load(now)), QStringList{"fresh"} + kept);
        QVERIFY(DictHistory::decode(readBytes(h.file())));
        if (json.isEmpty()) {
            QVERIFY(h.keptCopies().isEmpty());  // nothing in it to keep
            return;
        }
        QCOMPARE(h.keptCopies(), QStringList{h.backupFile()});
        QCOMPARE(readBytes(h.backupFile()), json);
        QCOMPARE(TestSupport::fileMode(h.backupFile()), 0600);
        QCOMPARE(log.take().filter(QStringLiteral("最近紀錄：損壞")),
                 QStringList{QStringLiteral("最近紀錄：損壞的檔案留了一份（history.json.bak）")});
        // Kept once: later saves leave the copy as it was, and later damage has a copy of its own.
        QVERIFY(h.add("more", now));
        QVERIFY(writeBytes(h.file(), "[7]"));
        QVERIFY(h.add("after", now));
        QCOMPARE(readBytes(h.backupFile()), json);
        const QString second = h.file().chopped(5) + QStringLiteral(".json.2.bak");
        QCOMPARE(h.keptCopies(), (QStringList{h.backupFile(), second}));
        QCOMPARE(readBytes(second), QByteArray("[7]"));
        QCOMPARE(texts(h.load(now)), QStringList{"after"});  // "[7]" held nothing readable
    }

    // Whatever already has the first copy's name (an earlier copy, a folder, a link to nothing), a
    // damaged file is kept under the next free name and the log names that one; what was there
    // stays as it was.
    void eachDamagedFileIsKeptWhateverHoldsTheFirstName_data() {
        QTest::addColumn<QString>("occupant");
        QTest::newRow("an earlier copy") << "file";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a dangling link") << "link";
        QTest::newRow("the first two names") << "two";
    }
    void eachDamagedFileIsKeptWhateverHoldsTheFirstName() {
        QFETCH(QString, occupant);
        const DictHistory h(freshFile());
        QVERIFY(QDir().mkpath(QFileInfo(h.file()).absolutePath()));
        const QString third = h.file() + QStringLiteral(".3.bak");
        const QString second = h.file() + QStringLiteral(".2.bak");
        if (occupant == "folder") {
            QVERIFY(QDir().mkpath(h.backupFile()));
        } else if (occupant == "link") {
            QVERIFY(QFile::link(h.file() + QStringLiteral(".gone"), h.backupFile()));
        } else {
            QVERIFY(writeBytes(h.backupFile(), "[1]"));
            if (occupant == "two")
                QVERIFY(writeBytes(second, "[2]"));
        }
        const QByteArray json = R"([{"t":1773144000,"n":1,"text":"a"},{"bad":1}])";
        QVERIFY(writeBytes(h.file(), json));
        LogTail log;
        (void)log.take();
        QVERIFY(h.add("new", now));
        const QString kept = occupant == "two" ? third : second;
        QCOMPARE(readBytes(kept), json);
        QCOMPARE(TestSupport::fileMode(kept), 0600);
        QCOMPARE(log.take().filter(QStringLiteral("最近紀錄：損壞")),
                 QStringList{QStringLiteral("最近紀錄：損壞的檔案留了一份（%1）").arg(QFileInfo(kept).fileName())});
        if (occupant == "folder")
            QVERIFY(QFileInfo(h.backupFile()).isDir());
        else if (occupant == "link")
            QCOMPARE(QFileInfo(h.backupFile()).symLinkTarget(), h.file() + QStringLiteral(".gone"));
        else
            QCOMPARE(readBytes(h.backupFile()), QByteArray("[1]"));
        QCOMPARE(texts(h.load(now)), (QStringList{"new", "a"}));
    }

    // A kept copy lasts as long as the texts it can hold: 24 hours from the damaged file's last
    // write, which the copy carries (a time ahead of now is not believed). Saves and the queue's
    // cleaning drop the copies past that; a damaged file already past it is replaced without a
    // copy, and the log says so.
    void keptCopiesFollowTheHistorysDay() {
        const DictHistory h(freshFile());
        QVERIFY(QDir().mkpath(QFileInfo(h.file()).absolutePath()));
        const QDateTime real = QDateTime::currentDateTimeUtc();
        const QByteArray json = R"([{"t":1773144000,"n":1,"text":"a"},{"bad":1}])";
        QVERIFY(writeBytes(h.file(), json));
        QVERIFY(setMTime(h.file(), real.addSecs(-3600)));
        QVERIFY(h.add("b", now));
        QCOMPARE(readBytes(h.backupFile()), json);
        QCOMPARE(QFileInfo(h.backupFile()).lastModified().toSecsSinceEpoch(), real.addSecs(-3600).toSecsSinceEpoch());
        // Damage dated ahead: its copy takes the time it was kept.
        QVERIFY(writeBytes(h.file(), "[8]"));
        QVERIFY(setMTime(h.file(), real.addDays(30)));
        QVERIFY(h.add("c", now));
        const QString second = h.file() + QStringLiteral(".2.bak");
        QVERIFY(qAbs(QFileInfo(second).lastModified().toSecsSinceEpoch() - real.toSecsSinceEpoch()) < 60);

        h.dropExpiredCopies(real.addSecs(-3600 + 86400));
        QCOMPARE(h.keptCopies().size(), 2);
        h.dropExpiredCopies(real.addSecs(-3600 + 86401));
        QCOMPARE(h.keptCopies(), QStringList{second});

        // A save drops what is past its day.
        QVERIFY(setMTime(second, real.addSecs(-86401)));
        QVERIFY(h.add("d", now));
        QVERIFY(h.keptCopies().isEmpty());

        // Damage older than a day holds nothing the history would still show: no copy.
        LogTail log;
        (void)log.take();
        QVERIFY(writeBytes(h.file(), "[9]"));
        QVERIFY(setMTime(h.file(), real.addSecs(-86401)));
        QVERIFY(h.add("e", now));
        QVERIFY(h.keptCopies().isEmpty());
        QCOMPARE(texts(h.load(now)), QStringList{"e"});
        QCOMPARE(log.take().filter(QStringLiteral("最近紀錄：損壞")),
                 QStringList{QStringLiteral("最近紀錄：損壞的檔案已超過 24 小時，不留副本")});
    }

    // Clearing leaves nothing of the history: not the list, not a copy of a damaged file (also
    // none made by the clearing itself), on a full disk too; a folder or link of the copies' names
    // is not ours and stays.
    void clearingRemovesEveryCopy_data() {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("room on the disk") << false;
        QTest::newRow("full disk") << true;
    }
    void clearingRemovesEveryCopy() {
        QFETCH(bool, fullDisk);
        static int n = 0;
        FullDisk disk("injected", TestSupport::sandboxRoot() + QStringLiteral("/hist-clear-%1").arg(++n));
        const DictHistory h(disk.folder() + "/history/history.json", disk.calls());
        QVERIFY(QDir().mkpath(QFileInfo(h.file()).absolutePath()));
        QVERIFY(writeBytes(h.file(), R"([{"t":1773144000,"n":1,"text":"first"},{"bad":1}])"));
        QVERIFY(h.add("second", now));
        QVERIFY(writeBytes(h.file(), R"([{"t":1773144000,"n":1,"text":"third"},{"bad":2}])"));
        QVERIFY(h.add("fourth", now));
        QCOMPARE(h.keptCopies().size(), 2);
        QVERIFY(QDir().mkpath(h.file() + QStringLiteral(".5.bak")));
        // Damaged again when the user clears.
        QVERIFY(writeBytes(h.file(), R"([{"t":1773144000,"n":1,"text":"fifth"},{"bad":3}])"));
        if (fullDisk)
            QVERIFY(disk.fill());
        QVERIFY(h.clear());
        QVERIFY(h.load(now).empty());
        QVERIFY(h.keptCopies().isEmpty());
        QStringList left = QDir(QFileInfo(h.file()).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("filler"));
        QCOMPARE(left, fullDisk ? QStringList{"history.json.5.bak"} : (QStringList{"history.json", "history.json.5.bak"}));
        if (!fullDisk)
            QCOMPARE(readBytes(h.file()), QByteArray("[]"));
        disk.free();
        QVERIFY(h.add("after", now));
        QCOMPARE(texts(h.load(now)), QStringList{"after"});
    }


    // Without room for its copy, a damaged file is not replaced: the save fails and both stay.
    void aDamagedFileIsNotReplacedWithoutItsCopy() {
        const QString file = freshFile();
        FullDisk disk("injected", QFileInfo(file).absolutePath());
        const DictHistory h(file, disk.calls());
        const QByteArray json = R"([{"t":1773144000,"n":1,"text":"a"},{"bad":1}])";
        QVERIFY(writeBytes(file, json));
        QVERIFY(disk.fill(json.size() - 1));
        LogTail log;
        (void)log.take();
        QVERIFY(!h.add("x", now));
        QCOMPARE(readBytes(file), json);
        QVERIFY(!QFileInfo::exists(h.backupFile()));
        QVERIFY(h.problem().has_value());
        QCOMPARE(log.take().filter(QStringLiteral("最近紀錄：損壞")),
                 QStringList{QStringLiteral("最近紀錄：損壞的檔案留不下副本（28），沒有覆蓋")});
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
        QVERIFY(!h.clear());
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
