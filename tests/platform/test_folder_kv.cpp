// The folder key-value store: atomic entries, what counts as "no entry" and what as a failed
// read, and which changes are reported (another writer's, never its own).
#include "platform/cloudkv/FolderKeyValueStore.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kKey = QStringLiteral("words.v1");

quint64 inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Writes as another program would: a new file renamed over the old one.
void replaceFromOutside(const QString& path, const QByteArray& bytes) {
    QFile f(path + QStringLiteral(".outside"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
}
}  // namespace

class FolderKvTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    std::unique_ptr<FolderKeyValueStore> store;
    std::atomic<int> changes{0};
    QString folder, file;

private slots:
    void init() {
        folder = tmp.path() + QStringLiteral("/sync-") + QString::number(QRandomGenerator::global()->generate());
        QVERIFY(QDir().mkpath(folder));
        file = folder + QLatin1Char('/') + FolderKeyValueStore::fileName(kKey);
        store = std::make_unique<FolderKeyValueStore>(0.3);
        changes = 0;
        store->setChangeHandler([this] { ++changes; });
        store->setFolder(folder);
    }
    void cleanup() { store.reset(); }

    void readWriteAndAvailability() {
        QCOMPARE(FolderKeyValueStore::fileName(kKey), QStringLiteral("shuojian.words.v1.json"));
        QVERIFY(FolderKeyValueStore::fileName(QStringLiteral("../x")).isEmpty());
        QVERIFY(store->available());
        Result<std::optional<QString>> r = store->read(kKey);
        QVERIFY(r.ok());
        QVERIFY(!r.value().has_value());  // no file in a folder that is there: no entry
        QVERIFY(store->write(kKey, QStringLiteral("{\"v\":1,\"t\":\"台北\"}")).ok());
        QCOMPARE(TestSupport::fileMode(file), 0600);
        r = store->read(kKey);
        QVERIFY(r.ok());
        QCOMPARE(*r.value(), QStringLiteral("{\"v\":1,\"t\":\"台北\"}"));
        const quint64 before = inode(file);
        QVERIFY(store->write(kKey, QStringLiteral("{}")).ok());
        QVERIFY(inode(file) != before);  // replaced, never rewritten in place
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left

        store->setFolder(QString());
        QVERIFY(!store->available());
        QVERIFY(!store->read(kKey).ok());
        store->setFolder(folder + QStringLiteral("/missing"));
        QVERIFY(!store->available());
        QVERIFY(!store->write(kKey, QStringLiteral("{}")).ok());
        QVERIFY(!QDir(folder + QStringLiteral("/missing")).exists());
    }

    // An entry that is there but cannot be read is an error, never "no entry"; nothing is written
    // through a symbolic link.
    void unreadableEntries_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder in its place") << "dir";
        QTest::newRow("FIFO in its place") << "fifo";
        QTest::newRow("larger than the cap") << "big";
        QTest::newRow("not UTF-8") << "latin1";
        QTest::newRow("symbolic link") << "link";
    }
    void unreadableEntries() {
        QFETCH(QString, kind);
        const QString target = tmp.path() + QStringLiteral("/elsewhere.json");
        QFile::remove(target);
        if (kind == "dir") {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else if (kind == "big") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(FolderKeyValueStore::kMaxEntryBytes + 1));
        } else if (kind == "latin1") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"t\":\"caf\xe9\"}");
        } else {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{}");
            f.close();
            QVERIFY(QFile::link(target, file));
        }
        const Result<std::optional<QString>> r = store->read(kKey);
        QVERIFY(!r.ok());
        // From the failed read on, the entry is watched: a readable replacement is reported.
        if (kind != "dir") {
            replaceFromOutside(file, "{}");
            QVERIFY(QTest::qWaitFor([&] { return changes.load() >= 1; }, 2000));
            QVERIFY(store->read(kKey).ok());
        }
        if (kind == "link") {
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::link(target, file));
            QVERIFY(!store->write(kKey, QStringLiteral("[\"mine\"]")).ok());
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("{}"));
        }
    }

    void anotherWritersReplaceIsReported() {
        QVERIFY(store->write(kKey, QStringLiteral("{}")).ok());
        QTest::qWait(700);  // the watch event of our own write and two looks
        QCOMPARE(changes.load(), 0);
        replaceFromOutside(file, "{\"v\":1}");
        QVERIFY(QTest::qWaitFor([&] { return changes.load() >= 1; }, 2000));
        // Reading it takes it as known: no further reports while nothing changes.
        QVERIFY(store->read(kKey).ok());
        const int seen = changes.load();
        QTest::qWait(700);
        QCOMPARE(changes.load(), seen);
        // A file of somebody else in the same folder is no news.
        QFile other(folder + QStringLiteral("/notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("x");
        other.close();
        QTest::qWait(700);
        QCOMPARE(changes.load(), seen);
    }

    // The look alone finds a change (a network mount raises no events): run it before the watch's
    // event can be handled.
    void lookFindsChangeWithoutEvents() {
        QVERIFY(store->read(kKey).ok());
        replaceFromOutside(file, "{}");
        store->lookNow();
        QCOMPARE(changes.load(), 1);
    }

    void folderThatGoesAndComesBack() {
        QVERIFY(store->write(kKey, QStringLiteral("{}")).ok());
        const QString away = folder + QStringLiteral(".away");
        QVERIFY(QDir().rename(folder, away));
        QVERIFY(QTest::qWaitFor([&] { return changes.load() >= 1; }, 2000));
        QVERIFY(!store->available());
        QVERIFY(!store->read(kKey).ok());  // gone is not "no entry"
        QVERIFY(!store->write(kKey, QStringLiteral("{}")).ok());
        QVERIFY(QDir().rename(away, folder));
        QVERIFY(QTest::qWaitFor([&] { return changes.load() >= 2; }, 2000));
        QVERIFY(store->available());
        QVERIFY(store->read(kKey).ok());
        // The watch is back: an outside replace is reported again.
        const int seen = changes.load();
        replaceFromOutside(file, "{\"v\":2}");
        QVERIFY(QTest::qWaitFor([&] { return changes.load() > seen; }, 2000));
    }
};

SHUOJIAN_TEST_MAIN(FolderKvTest)
#include "test_folder_kv.moc"
