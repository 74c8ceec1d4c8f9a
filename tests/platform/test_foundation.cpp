#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Text.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSignalSpy>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QPoint>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

class FoundationTest : public QObject {
    Q_OBJECT
    QString freshPath() {
        static int n = 0;
        const QString dir = TestSupport::sandboxRoot() + QStringLiteral("/defaults-%1").arg(++n);
        return dir + QStringLiteral("/settings.json");
    }
    static QByteArray bulkyData() {
        QByteArray b;
        for (int i = 0; b.size() < 511999; ++i)
            b += "{\"id\":\"" + QByteArray::number(i) + "\",\"body\":\"公告內容 " + QByteArray::number(i * 7919) + "\"},";
        return b.left(511999);
    }
    static ino_t inode(const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    QString freshDiskFolder() {
        static int n = 0;
        return TestSupport::sandboxRoot() + QStringLiteral("/disk-%1").arg(++n);
    }

private slots:
    void defaultsRoundTripKeepsTypes() {
        const QString path = freshPath();
        {
            Defaults d(path);
            QVERIFY(d.set("b", true));
            QVERIFY(d.set("i", qint64(9007199254740993LL)));  // beyond a double's exact range
            QVERIFY(d.set("d", 1.5));
            QVERIFY(d.set("s", QStringLiteral("說箋")));
            QVERIFY(d.set("x", QByteArray("\x00\xff\x10", 3)));
            QVERIFY(d.set("a", QVariantList{1, QStringLiteral("two"), false}));
            QVERIFY(d.set("m", QVariantMap{{"k", 2.25}, {"n", QVariantList{}}}));
            QVERIFY(!d.set("bad", QVariant::fromValue(QPoint(1, 2))));
        }
        Defaults d(path);
        QVERIFY(d.loadProblems().isEmpty());
        QCOMPARE(d.getBool("b"), std::optional<bool>(true));
        QCOMPARE(d.getInt("i"), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(d.getDouble("d"), std::optional<double>(1.5));
        QCOMPARE(d.getString("s"), std::optional<QString>(QStringLiteral("說箋")));
        QCOMPARE(d.getData("x"), std::optional<QByteArray>(QByteArray("\x00\xff\x10", 3)));
        const QVariantList a = *d.getArray("a");
        QCOMPARE(a.size(), 3);
        QCOMPARE(a[0].metaType().id(), int(QMetaType::LongLong));
        QCOMPARE(a[1].toString(), QStringLiteral("two"));
        QCOMPARE(a[2].metaType().id(), int(QMetaType::Bool));
        QCOMPARE(d.getDict("m")->value("k").toDouble(), 2.25);
        QVERIFY(!d.contains("bad"));
        // Types stay apart: a bool is not a number, a number is not a string.
        QVERIFY(!d.getInt("b"));
        QVERIFY(!d.getBool("i"));
        QVERIFY(!d.getString("i"));
        QVERIFY(!d.getBool("missing"));
        QVERIFY(!d.object("missing").isValid());
        QCOMPARE(TestSupport::fileMode(path), 0600);
    }

    void defaultsChangeSignalAndRemove() {
        Defaults d(freshPath());
        QSignalSpy spy(&d, &Defaults::changed);
        int seen = 0;
        d.observe("k", this, [&] { ++seen; });
        d.set("k", 1);
        d.set("other", 2);
        d.remove("k");
        d.remove("k");  // absent: no signal
        QCOMPARE(spy.count(), 3);
        QCOMPARE(seen, 2);
        QVERIFY(!d.contains("k"));
    }

    // Several keys in one atomic replace: one synced write, every value there for the next launch,
    // a change signal per key; a value that cannot be stored leaves memory and file as they were.
    void defaultsSetManyWritesOnce() {
        const QString path = freshPath();
        int syncs = 0;
        Paths::DiskCalls counting;
        counting.fsync = [&syncs](int fd) {
            ++syncs;
            return ::fsync(fd);
        };
        Defaults d(path, counting);
        QVERIFY(d.set("kept", true));
        QCOMPARE(syncs, 1);
        QSignalSpy spy(&d, &Defaults::changed);
        QVERIFY(d.setMany({{"a", QStringLiteral("x")}, {"b", 2}, {"c", QStringList{"p", "q"}}}));
        QCOMPARE(syncs, 2);
        QCOMPARE(spy.count(), 3);
        {
            Defaults relaunched(path);
            QCOMPARE(relaunched.getString("a"), std::optional<QString>("x"));
            QCOMPARE(relaunched.getInt("b"), std::optional<qint64>(2));
            QCOMPARE(relaunched.getStringArray("c"), std::optional<QStringList>(QStringList{"p", "q"}));
            QCOMPARE(relaunched.getBool("kept"), std::optional<bool>(true));
        }
        const QByteArray before = Paths::readFile(path).value();
        QVERIFY(!d.setMany({{"a", QStringLiteral("y")}, {"bad", QVariant::fromValue(QPoint(1, 2))}}));
        QCOMPARE(syncs, 2);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(d.getString("a"), std::optional<QString>("x"));
        QVERIFY(!d.contains("bad"));
        QCOMPARE(Paths::readFile(path).value(), before);
    }

    // Large cached data (the announcement feed's raw reply, up to 512 KB) in a file of its own:
    // other changes write a small settings file and leave that file alone, and a new launch finds
    // everything, with or without the key registered again.
    void defaultsKeyKeptApart() {
        const QString path = freshPath();
        const QByteArray feed = bulkyData();
        Defaults d(path);
        d.keepApart("announce.cache");
        QVERIFY(d.set("announce.cache", feed));
        QVERIFY(d.set("a", 1));
        const QString own = d.apartFile("announce.cache");
        QCOMPARE(QFileInfo(own).fileName(), QStringLiteral("settings.announce.cache.json"));
        QCOMPARE(TestSupport::fileMode(own), 0600);
        const ino_t written = inode(own);
        QVERIFY(d.setMany({{"b", true}, {"c", QStringLiteral("x")}}));
        d.remove("a");
        QVERIFY(QFileInfo(path).size() < 1000);
        QCOMPARE(inode(own), written);  // not rewritten
        {
            Defaults relaunched(path);
            QVERIFY(relaunched.loadProblems().isEmpty());
            QCOMPARE(relaunched.getData("announce.cache"), std::optional<QByteArray>(feed));
            QCOMPARE(relaunched.getBool("b"), std::optional<bool>(true));
            QVERIFY(!relaunched.contains("a"));
            QVERIFY(relaunched.set("d", 2));  // found in its own file: stays there
            QVERIFY(QFileInfo(path).size() < 1000);
            QCOMPARE(inode(own), written);
            relaunched.remove("announce.cache");
            QVERIFY(!QFile::exists(own));
        }
        Defaults relaunched(path);
        QVERIFY(!relaunched.contains("announce.cache"));
        QCOMPARE(relaunched.keys(), (QStringList{"b", "c", "d"}));
    }

    // A settings file from before, holding the data, gives it up to a file of its own, losing
    // nothing when a write fails or the program dies on the way.
    void defaultsKeyMovesOutOfTheSettingsFile_data() {
        QTest::addColumn<int>("failingSync");  // which synced write of the move fails; 0: none
        QTest::newRow("moved") << 0;
        QTest::newRow("its own file cannot be written") << 1;
        QTest::newRow("dies before the settings file is rewritten") << 2;
    }
    void defaultsKeyMovesOutOfTheSettingsFile() {
        QFETCH(int, failingSync);
        const QString path = freshPath();
        const QByteArray feed = bulkyData();
        {
            Defaults before(path);
            QVERIFY(before.setMany({{"announce.cache", feed}, {"announce.minBuild", 120.0}, {"words", QStringLiteral("說箋")}}));
        }
        int syncs = 0;
        Paths::DiskCalls disk;
        disk.fsync = [&](int fd) {
            if (++syncs == failingSync) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        {
            Defaults d(path, disk);
            d.keepApart("announce.cache");
            QCOMPARE(d.getData("announce.cache"), std::optional<QByteArray>(feed));
            QCOMPARE(d.lastWriteError().isEmpty(), failingSync == 0);
        }
        const bool moved = failingSync == 0;
        QCOMPARE(Paths::readFile(path).value().contains("announce.cache"), !moved);
        Defaults d(path);
        d.keepApart("announce.cache");
        QCOMPARE(d.getData("announce.cache"), std::optional<QByteArray>(feed));
        QCOMPARE(d.getDouble("announce.minBuild"), std::optional<double>(120.0));
        QCOMPARE(d.getString("words"), std::optional<QString>(QStringLiteral("說箋")));
        QVERIFY(d.lastWriteError().isEmpty());
        QVERIFY(!Paths::readFile(path).value().contains("announce.cache"));
        QVERIFY(QFileInfo(path).size() < 1000);
        QVERIFY(QFile::exists(d.apartFile("announce.cache")));
    }

    // A program that keeps the key in the settings file (an older version) wrote it there after
    // the file of its own: the newer value wins.
    void defaultsNewerCopyWins() {
        const QString path = freshPath();
        const QString own = [&] {
            Defaults d(path);
            d.keepApart("k");
            d.set("k", QStringLiteral("older"));
            return d.apartFile("k");
        }();
        const QString elsewhere = freshPath();
        {
            Defaults older(elsewhere);
            older.set("k", QStringLiteral("newer"));
        }
        QVERIFY(!QFile::exists(path));  // the one key is in its own file
        QVERIFY(QFile::copy(elsewhere, path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QFileInfo(own).lastModified().addSecs(5), QFileDevice::FileModificationTime));
        f.close();
        {
            Defaults d(path);
            QCOMPARE(d.getString("k"), std::optional<QString>(QStringLiteral("newer")));
        }
        QVERIFY(!Paths::readFile(path).value().contains("newer"));
        QCOMPARE(Defaults(path).getString("k"), std::optional<QString>(QStringLiteral("newer")));
    }

    void defaultsConcurrentWriters() {
        const QString path = freshPath();
        {
            Defaults d(path);
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&d, t] {
                    for (int i = 0; i < 25; ++i)
                        d.set(QStringLiteral("t%1.%2").arg(t).arg(i), qint64(t * 100 + i));
                });
            for (auto& th : threads)
                th.join();
        }
        Defaults d(path);
        QCOMPARE(d.keys().size(), 200);
        QCOMPARE(d.getInt("t7.24"), std::optional<qint64>(724));
    }

    void defaultsDamagedFileIsSetAside() {
        const QString path = freshPath();
        QVERIFY(Paths::ensurePrivateDir(QFileInfo(path).absolutePath()).ok());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"values\": {\"a\": {\"t\":\"b\",\"v\":tr");  // cut short
        }
        Defaults d(path);
        QCOMPARE(d.loadProblems().size(), 1);
        QVERIFY(!QFile::exists(path));
        const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(d.set("fresh", true));  // keeps working
    }

    void defaultsDamagedEntryLosesNothingElse() {
        const QString path = freshPath();
        QVERIFY(Paths::ensurePrivateDir(QFileInfo(path).absolutePath()).ok());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"version":1,"values":{"good":{"t":"s","v":"ok"},"bad":{"t":"i","v":"x1"}}})");
        }
        Defaults d(path);
        QCOMPARE(d.getString("good"), std::optional<QString>("ok"));
        QVERIFY(!d.contains("bad"));
        QCOMPARE(d.loadProblems().size(), 1);
        QVERIFY(d.loadProblems().first().contains("bad"));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList({"settings.json.damaged-*"}).size(), 1);
    }

    // A settings file that is there but cannot be read (root's 0600 file after one start through
    // sudo): the launch's writes and the user's changes never replace it. The store works in
    // memory, says why once, and the settings are all there again once the file can be read.
    void defaultsUnreadableFileIsNeverWrittenOver() {
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        const QString path = freshPath();
        {
            Defaults first(path);
            QVERIFY(first.set("words.manual", QStringList{"台北", "說箋"}));
            QVERIFY(first.set("onboarded", true));
            QVERIFY(first.set("words.syncFolder", QStringLiteral("/srv/sync")));
        }
        const QByteArray before = Paths::readFile(path).value();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);

        Defaults d(path);
        QCOMPARE(d.loadProblems().size(), 1);
        QVERIFY(d.loadProblems().first().startsWith("settings file unreadable"));
        QVERIFY(d.keys().isEmpty());
        QVERIFY(d.set("loginItemDefaulted", true));  // what every launch writes
        QVERIFY(d.setMany({{"tr.cur", QStringLiteral("en")}, {"consent", true}}));
        d.remove("consent");
        QCOMPARE(d.getString("tr.cur"), std::optional<QString>("en"));  // kept in memory
        QVERIFY(!d.lastWriteError().isEmpty());
        QCOMPARE(d.loadProblems().size(), 1);
        // What the user is told: the changes cannot be saved because this file cannot be read.
        QCOMPARE(d.saveProblem(), std::optional<FileProblem>(FileProblem{FileProblem::Kind::unreadable, path, {}}));
        QCOMPARE(d.saveProblem()->error.code, qint64(EACCES));
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});

        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(Paths::readFile(path).value(), before);
        Defaults fixed(path);
        QCOMPARE(fixed.saveProblem(), std::optional<FileProblem>());
        QCOMPARE(fixed.getStringArray("words.manual"), std::optional<QStringList>({"台北", "說箋"}));
        QCOMPARE(fixed.getBool("onboarded"), std::optional<bool>(true));
        QCOMPARE(fixed.getString("words.syncFolder"), std::optional<QString>("/srv/sync"));
    }

    // The same for a key kept in a file of its own: that file is left as it is, and the settings
    // file holds the key's new value meanwhile, which wins (being newer) once both can be read.
    void defaultsUnreadableOwnFileIsNeverWrittenOver() {
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        const QString path = freshPath();
        QString own;
        {
            Defaults first(path);
            first.keepApart("announce.cache");
            QVERIFY(first.set("announce.cache", QByteArray("old feed")));
            own = first.apartFile("announce.cache");
        }
        const QByteArray before = Paths::readFile(own).value();
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0), 0);
        QTest::qWait(20);  // the settings file's next write is the newer one
        {
            Defaults d(path);
            d.keepApart("announce.cache");
            QCOMPARE(d.loadProblems().size(), 1);
            QVERIFY(d.set("announce.cache", QByteArray("new feed")));
            d.remove("announce.cache");
            QVERIFY(d.set("announce.cache", QByteArray("newer feed")));
            QVERIFY(!d.lastWriteError().isEmpty());
        }
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0600), 0);
        QCOMPARE(Paths::readFile(own).value(), before);
        Defaults fixed(path);
        fixed.keepApart("announce.cache");
        QCOMPARE(fixed.getData("announce.cache"), std::optional<QByteArray>("newer feed"));
    }

    void defaultsUnwritableFolderKeepsValuesInMemory() {
        if (::geteuid() == 0)
            QSKIP("root ignores folder permissions");
        const QString dir = TestSupport::sandboxRoot() + "/readonly";
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        Defaults d(dir + "/settings.json");
        QVERIFY(d.set("k", 1));
        QCOMPARE(d.getInt("k"), std::optional<qint64>(1));
        QVERIFY(!d.lastWriteError().isEmpty());
    }

    // A full disk in the middle of an atomic write: the old file stays byte for byte, the error
    // comes back, no temporary file is left, and once space returns the next write succeeds.
    void atomicWriteOnFullDisk_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<qint64>("room");
        QTest::newRow("tmpfs") << QByteArray("tmpfs") << qint64(0);
        QTest::newRow("injected, nothing fits") << QByteArray("injected") << qint64(0);
        QTest::newRow("injected, a short write first") << QByteArray("injected") << qint64(1000);
    }
    void atomicWriteOnFullDisk() {
        QFETCH(QByteArray, kind);
        QFETCH(qint64, room);
        FullDisk disk(kind, freshDiskFolder());
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString f = disk.folder() + "/data.json";
        QByteArray old;
        for (int i = 0; i < 400; ++i)
            old += "{\"line\":" + QByteArray::number(i) + "}\n";
        QVERIFY(Paths::writePrivateFile(f, old, disk.calls()).ok());

        QVERIFY(disk.fill(room));
        const QByteArray bigger = old + old;
        const Status st = Paths::writePrivateFile(f, bigger, disk.calls());
        QVERIFY(!st.ok());
        QCOMPARE(st.error().domain, ErrorDomain::posix);
        QCOMPARE(st.error().code, qint64(ENOSPC));
        QCOMPARE(Paths::readFile(f).value(), old);
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden).filter("data.json"), QStringList{"data.json"});

        disk.free();
        QVERIFY(Paths::writePrivateFile(f, bigger, disk.calls()).ok());
        QCOMPARE(Paths::readFile(f).value(), bigger);
        QCOMPARE(TestSupport::fileMode(f), 0600);
    }

    // A file of the user's read to be edited: its mode comes along, and a read that ends short of
    // the size the file reported (sysfs reports a page for a line) is an error, since writing back
    // what was read would lose the rest; readFile takes such a file as it reads.
    void wholeFileOrNothing() {
        const QString dir = freshDiskFolder();
        QVERIFY(QDir().mkpath(dir));
        const QString f = dir + "/mimeapps.list";
        QVERIFY(Paths::writeFileWithMode(f, "[Default Applications]\n", 0640).ok());
        QCOMPARE(TestSupport::fileMode(f), 0640);
        const Result<Paths::WholeFile> whole = Paths::readWholeFile(f, 1024);
        QVERIFY(whole.ok());
        QCOMPARE(whole.value().bytes, QByteArray("[Default Applications]\n"));
        QCOMPARE(int(whole.value().mode), 0640);
        QCOMPARE(Paths::readWholeFile(f, 4).error().code, qint64(EFBIG));

        const QString shortFile = QStringLiteral("/sys/class/net/lo/address");
        struct stat st {};
        if (::stat(QFile::encodeName(shortFile).constData(), &st) != 0 || st.st_size <= Paths::readFile(shortFile).valueOr({}).size())
            QSKIP("no sysfs file that reads shorter than its size here");
        QVERIFY(Paths::readFile(shortFile).ok());
        const Result<Paths::WholeFile> cut = Paths::readWholeFile(shortFile, 1 << 20);
        QVERIFY(!cut.ok());
        QCOMPARE(cut.error().code, qint64(EIO));
    }

    void atomicWriteSyncFailureKeepsOldFile() {
        const QString dir = freshDiskFolder();
        QVERIFY(QDir().mkpath(dir));
        const QString f = dir + "/x";
        QVERIFY(Paths::writePrivateFile(f, "old").ok());
        Paths::DiskCalls failingSync;
        failingSync.fsync = [](int) {
            errno = EIO;
            return -1;
        };
        const Status st = Paths::writePrivateFile(f, "new", failingSync);
        QCOMPARE(st.ok() ? 0 : st.error().code, qint64(EIO));
        QCOMPARE(Paths::readFile(f).value(), QByteArray("old"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"x"});
    }

    // The settings store of a user with 40 settings on a full disk: the file keeps every byte, the
    // store reports the failure, a new launch finds all 40, and with space back all 41 are saved.
    void defaultsOnFullDisk_data() { FullDisk::addRows(); }
    void defaultsOnFullDisk() {
        QFETCH(QByteArray, kind);
        FullDisk disk(kind, freshDiskFolder());
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString path = disk.folder() + "/settings.json";
        Defaults d(path, disk.calls());
        for (int i = 0; i < 40; ++i)
            QVERIFY(d.set(QStringLiteral("key.%1").arg(i), QStringLiteral("value %1 ").arg(i).repeated(30)));
        QVERIFY(d.lastWriteError().isEmpty());
        const QByteArray before = Paths::readFile(path).value();
        QVERIFY(before.size() > 10000);

        QCOMPARE(d.saveProblem(), std::optional<FileProblem>());
        QVERIFY(disk.fill());
        QVERIFY(d.set("key.40", true));
        QVERIFY(d.lastWriteError().contains("28"));  // ENOSPC
        QCOMPARE(d.saveProblem(), std::optional<FileProblem>(FileProblem{FileProblem::Kind::diskFull, disk.folder(), {}}));
        QCOMPARE(Paths::readFile(path).value(), before);
        QCOMPARE(d.getBool("key.40"), std::optional<bool>(true));  // kept in memory
        {
            Defaults relaunched(path);
            QVERIFY(relaunched.loadProblems().isEmpty());
            QCOMPARE(relaunched.keys().size(), 40);
        }

        disk.free();
        QVERIFY(d.set("key.41", 41));
        QVERIFY(d.lastWriteError().isEmpty());
        QCOMPARE(d.saveProblem(), std::optional<FileProblem>());
        Defaults relaunched(path);
        QCOMPARE(relaunched.keys().size(), 42);
        QCOMPARE(relaunched.getBool("key.40"), std::optional<bool>(true));
    }

    // A FIFO (or any file that is not a regular file) at the settings path must not block start-up:
    // the store starts empty, says why, and still works in memory. The test's time-out is the guard.
    void defaultsSettingsFileThatIsAFifo() {
        const QString path = freshPath();
        QVERIFY(Paths::ensurePrivateDir(QFileInfo(path).absolutePath()).ok());
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        Defaults d(path);
        QCOMPARE(d.loadProblems().size(), 1);
        QVERIFY(d.loadProblems().first().startsWith("settings file unreadable"));
        QVERIFY(d.keys().isEmpty());
        QCOMPARE(d.saveProblem(), std::optional<FileProblem>(FileProblem{FileProblem::Kind::unreadable, path, {}}));
        QCOMPARE(Paths::readFile(path).error().code, qint64(EINVAL));
        QCOMPARE(Paths::readFile(QFileInfo(path).absolutePath()).error().code, qint64(EISDIR));
        QVERIFY(d.set("k", 1));
        QCOMPARE(d.getInt("k"), std::optional<qint64>(1));
    }

    void serialQueueRunsInOrderAndSyncWaits() {
        SerialQueue q("test.queue");
        std::vector<int> order;
        for (int i = 0; i < 100; ++i)
            q.async([&order, i] { order.push_back(i); });
        bool onQueue = false;
        q.sync([&] { onQueue = q.isCurrent(); });
        QVERIFY(onQueue);
        QVERIFY(!q.isCurrent());
        QCOMPARE(int(order.size()), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(order[i], i);
        // sync from the queue itself runs inline instead of deadlocking
        bool nested = false;
        q.sync([&] { q.sync([&] { nested = true; }); });
        QVERIFY(nested);
    }

    void serialQueueAsyncAfterHonoursDelayOrder() {
        SerialQueue q("test.delay");
        std::mutex m;
        QStringList seen;
        q.asyncAfter(0.15, [&] { std::lock_guard lk(m); seen << "late"; });
        q.asyncAfter(0.05, [&] { std::lock_guard lk(m); seen << "early"; });
        q.async([&] { std::lock_guard lk(m); seen << "now"; });
        QVERIFY(TestSupport::waitUntil([&] { std::lock_guard lk(m); return seen.size() == 3; }, 3000));
        QCOMPARE(seen, (QStringList{"now", "early", "late"}));
    }

    void serialQueueTeardown() {
        // Destroyed with delayed items still waiting: they are dropped, nothing runs late.
        std::atomic<bool> ranLate{false};
        {
            SerialQueue q("test.teardown");
            q.asyncAfter(0.05, [&] { ranLate = true; });
            q.asyncAfter(5.0, [&] { ranLate = true; });
            QThread::msleep(10);
        }
        QThread::msleep(80);
        QVERIFY(!ranLate.load());

        // Released by one of its own items: the worker finishes that item and the ones queued
        // before the release, then ends on its own.
        std::atomic<int> ran{0};
        auto* q = new SerialQueue("test.self");
        q->async([&ran] { ++ran; });
        q->async([q, &ran] {
            delete q;
            ++ran;
        });
        QVERIFY(TestSupport::waitUntil([&] { return ran.load() == 2; }, 3000));
    }

    void taskCancellationWakesSleep() {
        std::atomic<int> result{-1};
        auto t = Task::run([&](std::stop_token st) { result = sleepFor(st, 30.0) ? 1 : 0; });
        QThread::msleep(20);
        t->cancel();
        t->wait();
        QCOMPARE(result.load(), 0);
        QVERIFY(t->finished());
    }

    // The pool never holds more threads than its bound; the work beyond it waits and still runs.
    void workerPoolIsBounded() {
        WorkerPool pool(2);
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> running{0}, most{0}, done{0};
        std::vector<std::shared_ptr<Task>> tasks;
        for (int i = 0; i < 6; ++i)
            tasks.push_back(pool.run([&](std::stop_token) {
                const int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return open; });
                --running;
                ++done;
            }));
        QVERIFY(TestSupport::waitUntil([&] { return running.load() == 2; }, 2000));
        QCOMPARE(pool.threadCount(), 2);
        {
            std::lock_guard lk(m);
            open = true;
        }
        cv.notify_all();
        for (auto& t : tasks)
            t->wait();
        QCOMPARE(done.load(), 6);
        QCOMPARE(most.load(), 2);
        QCOMPARE(pool.threadCount(), 2);
    }

    // Draining cancels the running task's wait and runs the queued one with its token set, then
    // joins; tasks given to the pool afterwards still run, cancelled.
    void workerPoolDrainCancelsAndJoins() {
        WorkerPool pool(1);
        std::atomic<int> slept{-1};
        std::atomic<bool> queuedSawStop{false};
        auto running = pool.run([&](std::stop_token st) { slept = sleepFor(st, 30.0) ? 1 : 0; });
        auto queued = pool.run([&](std::stop_token st) { queuedSawStop = st.stop_requested(); });
        QVERIFY(TestSupport::waitUntil([&] { return !running->finished() && pool.threadCount() == 1; }, 2000));
        QElapsedTimer t;
        t.start();
        pool.drain();
        QVERIFY(t.elapsed() < 5000);
        QVERIFY(running->finished() && running->isCancelled());
        QCOMPARE(slept.load(), 0);
        QVERIFY(queued->finished());
        QVERIFY(queuedSawStop.load());
        QCOMPARE(pool.threadCount(), 0);

        std::atomic<bool> lateSawStop{false};
        auto late = pool.run([&](std::stop_token st) { lateSawStop = st.stop_requested(); });
        late->wait();
        QVERIFY(lateSawStop.load());
    }

    void onMainRunsOnMainThread() {
        std::atomic<bool> ran{false};
        std::atomic<bool> wasMain{false};
        std::thread([&] {
            onMain([&] {
                wasMain = isMainThread();
                ran = true;
            });
        }).join();
        QVERIFY(TestSupport::waitUntil([&] { return ran.load(); }));
        QVERIFY(wasMain.load());
    }

    void privateFilesAndFolders() {
        const QString app = Paths::appFolder();
        QVERIFY(app.endsWith("/ShuojianMac"));
        QVERIFY(app.startsWith(TestSupport::sandboxRoot()));
        QCOMPARE(TestSupport::fileMode(app), 0700);
        const QString tmp = Paths::privateTempFolder();
        QVERIFY(tmp.startsWith(app));
        const QString f = tmp + "/x.bin";
        QVERIFY(Paths::writePrivateFile(f, "abc").ok());
        QCOMPARE(Paths::readFile(f).value(), QByteArray("abc"));
        QCOMPARE(TestSupport::fileMode(f), 0600);
        QVERIFY(Paths::moveFile(f, app + "/y.bin").ok());
        QVERIFY(!QFile::exists(f));
        QVERIFY(QFile::exists(app + "/y.bin"));
        QCOMPARE(Paths::readFile(f).error().code, qint64(ENOENT));
    }

    void apiBaseRule_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("ok");
        QTest::newRow("https") << "https://api.example.com" << true;
        QTest::newRow("https port") << "https://api.example.com:8443" << true;
        QTest::newRow("http remote") << "http://api.example.com" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http localhost") << "http://localhost:9" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:80" << true;
        QTest::newRow("trailing slash") << "https://api.example.com/" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1" << false;
        QTest::newRow("no host") << "https://" << false;
    }
    void apiBaseRule() {
        QFETCH(QString, base);
        QFETCH(bool, ok);
        QCOMPARE(AppInfo::isAcceptableApiBase(base), ok);
    }

    void textHelpers() {
        const QString flag = QStringLiteral("\U0001F1F9\U0001F1FC");  // one flag, four UTF-16 units
        const QString eAcute = QStringLiteral("e\u0301");               // letter + combining mark
        QCOMPARE(Text::characterCount(QString()), 0);
        QCOMPARE(Text::characterCount(QStringLiteral("說箋ab")), 4);
        QCOMPARE(Text::characterCount(flag + eAcute + QStringLiteral("x")), 3);
        QCOMPARE(Text::leftCharacters(flag + eAcute + QStringLiteral("x"), 2), flag + eAcute);
        QCOMPARE(Text::leftCharacters(QStringLiteral("ab"), 5), QStringLiteral("ab"));
        QCOMPARE(Text::leftCharacters(QStringLiteral("ab"), 0), QString());
        QCOMPARE(Text::replaceControlCharacters(QStringLiteral("a\nb\r\u0085c\u2028d\te")), QStringLiteral("a?b??c?d?e"));
        QString json;
        Text::appendJsonString(json, QStringLiteral("q\"b\\s/\n\u0001說"));
        QCOMPARE(json, QStringLiteral("\"q\\\"b\\\\s/\\n\\u0001說\""));
        json.clear();
        Text::appendJsonString(json, QStringLiteral("a/b"), true);
        QCOMPARE(json, QStringLiteral("\"a\\/b\""));
    }

    void clockReference() {
        QCOMPARE(Clock::fromDateTime(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)), 0.0);
        QCOMPARE(Clock::toDateTime(86400.5).toUTC(), QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
        QVERIFY(Clock::now() > 7.0e8);
        const double u1 = Clock::uptime();
        QVERIFY(Clock::uptime() >= u1);
    }

    // Durations are logged in whole milliseconds: the clock must step finer than that, and the
    // difference of two absolute times near 8e8 s must not lose the last millisecond.
    void clockResolution() {
        double first = Clock::now(), next = first;
        for (int i = 0; i < 1000000 && next == first; ++i)
            next = Clock::now();
        QVERIFY2(next > first && next - first < 0.0005, qPrintable(QString::number(next - first, 'g', 12)));
    }

    // The hotkey's failure lines are errors in the system log; everything else the default level.
    void systemLogPriorities() {
        QCOMPARE(SystemLog::priority(SystemLog::Level::Default), LOG_NOTICE);
        QCOMPARE(SystemLog::priority(SystemLog::Level::Error), LOG_ERR);
        QCOMPARE(SystemLog::priority(SystemLog::Level::Fault), LOG_CRIT);
        QCOMPARE(SystemLog::priority(SystemLog::Level::Info), LOG_INFO);
        QCOMPARE(SystemLog::priority(SystemLog::Level::Debug), LOG_DEBUG);
    }

    void millisBetween_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<qint64>("ms");
        // Two readings 600 ms apart as absolute seconds: their plain difference is 599.9999 ms.
        QTest::newRow("600 ms") << 818692800.0 << 818692800.5999999 << qint64(600);
        QTest::newRow("500 ms") << 818692800.123 << 818692800.623 << qint64(500);
        QTest::newRow("just under 500") << 818692800.0 << 818692800.499999 << qint64(499);
        QTest::newRow("microseconds") << 818692800.000001 << 818692801.234568 << qint64(1234);
        QTest::newRow("zero") << 818692800.5 << 818692800.5 << qint64(0);
        QTest::newRow("backwards") << 818692800.5 << 818692800.25 << qint64(-250);
        QTest::newRow("not finite") << 818692800.5 << qInf() << qint64(0);
    }
    void millisBetween() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(qint64, ms);
        QCOMPARE(Clock::millisBetween(from, to), ms);
    }
};

SHUOJIAN_TEST_MAIN(FoundationTest)
#include "test_foundation.moc"
