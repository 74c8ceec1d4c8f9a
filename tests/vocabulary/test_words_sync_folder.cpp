// Two computers sharing one sync folder: this process (one sandboxed HOME) and words_sync_peer
// (another), each with the real folder store and synchronisation.
#include "platform/cloudkv/FolderKeyValueStore.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tests/vocabulary/TermEdits.h"
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the writes of this computer.
class CountingStore : public CloudKeyValueStore {
public:
    // Keeps only a reference, so the inner store must outlive this one; cleanup() therefore resets
    // store before folderStore.
    explicit CountingStore(CloudKeyValueStore& inner) : inner_(inner) {}
    bool available() override { return inner_.available(); }
    Result<std::optional<QString>> read(const QString& key) override { return inner_.read(key); }
    Status write(const QString& key, const QString& text) override {
        // Counted before the inner store answers, so a write that fails counts too: the number is
        // of attempts, not of changed files.
        ++writes;
        return inner_.write(key, text);
    }
    void setChangeHandler(std::function<void()> handler) override { inner_.setChangeHandler(std::move(handler)); }
    std::atomic<int> writes{0};

private:
    CloudKeyValueStore& inner_;
};

// Runs words_sync_peer as a child process and talks to it in lines over its stdin and stdout.
// Calls that expect an answer block the test, but keep its event loop turning.
class Peer {
public:
    explicit Peer(const QString& folder) {
        proc.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/words_sync_peer"));
        proc.setArguments({folder});
        // The peer's stderr goes straight to the test's own output, while its stdout stays here
        // for waitLine() to read.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start();
        // A constructor can't fail a Qt Test case, so the outcome is left in ok and each case
        // checks it before using the peer. Starting and answering "ready" have 5 s each.
        ok = proc.waitForStarted(5000) && waitLine(QStringLiteral("ready")).has_value();
    }
    ~Peer() {
        send(QStringLiteral("quit"));
        // A peer that ignores "quit" for 3 s is killed; the second wait reaps it, so that proc is
        // not destroyed while its process still runs.
        if (!proc.waitForFinished(3000))
            proc.kill();
        proc.waitForFinished(1000);
    }
    void send(const QString& line) { proc.write((line + QLatin1Char('\n')).toUtf8()); }
    // No answer within 5 s gives an empty list, just as a peer without terms does. A check that a
    // term is absent is thus best followed by an exact comparison, as in
    // addsAndRemovalsConverge().
    QStringList terms() {
        send(QStringLiteral("terms"));
        const std::optional<QString> line = waitLine(QStringLiteral("terms "));
        QStringList out;
        // Six characters are the prefix and its space: from `terms ["乙"]` the parser gets `["乙"]`.
        if (line)
            for (const QJsonValue& v : QJsonDocument::fromJson(line->mid(6).toUtf8()).array())
                out << v.toString();
        return out;
    }
    bool ok = false;

private:
    // Lines with another prefix are read and dropped, such as a "rev 3" that arrives ahead of the
    // awaited "terms" line.
    std::optional<QString> waitLine(const QString& prefix) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            while (proc.canReadLine()) {
                const QString line = QString::fromUtf8(proc.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            proc.waitForReadyRead(50);
            // Lets this process's own timers and file notifications run while it waits, or its
            // half of the synchronisation would stand still.
            QCoreApplication::processEvents();
        }
        return std::nullopt;
    }
    QProcess proc;
};

// What tells whether a file was touched: a replacement by rename changes the inode, a rewrite in
// place the modification time. Equal values before and after mean that nobody wrote.
struct Identity {
    bool exists = false;
    qint64 ino = 0, size = 0, mtimeNs = 0;
    bool fifo = false;
    bool operator==(const Identity&) const = default;
};
Identity identify(const QString& path) {
    struct stat st {};
    // lstat() looks without opening, so a FIFO can't block it. A missing file gives the default
    // value, with exists false.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Whole nanoseconds, so two writes within one second still differ: 2 s and 5 ns become
    // 2000000005. The seconds are widened to 64 bits before the multiplication.
    return {true, qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            S_ISFIFO(st.st_mode)};
}

// A well-formed shared entry holding one manually added term with the given time, in the same
// encoding the synchronisation uses.
QByteArray snapshotWith(const QString& term, qint64 ts) {
    WordSync::Snapshot s = WordSync::empty();
    s.terms[term] = {WordSync::kManual, ts};
    return WordSync::encode(s).toUtf8();
}

}  // namespace

// Each case gets a new folder and a new chain of stores: words writes through store, which counts,
// into folderStore, which owns the file. The settings object is the local side of the
// synchronisation.
class WordsSyncFolderTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString folder, file;
    // Not reset in cleanup(), because the next init() uses it to remove the vocabulary keys the
    // last case left.
    std::unique_ptr<Defaults> settings;
    std::unique_ptr<FolderKeyValueStore> folderStore;
    std::unique_ptr<CountingStore> store;
    std::unique_ptr<ICloudWords> words;

    // Reads the local lists, not the shared file, so a term from elsewhere shows up here only once
    // it has been merged.
    bool has(const QString& term) const { return MyTerms::allTerms(*settings).contains(term); }
    QString fileText() const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Writes a temporary file beside the entry and renames it over the old one. The rename is
    // atomic within a file system, so a reader meets the old bytes or the new ones, never half; it
    // also replaces a FIFO without opening it.
    void replaceFromOutside(const QByteArray& bytes) {
        const QString temp = folder + QStringLiteral("/.outside.tmp");
        QFile f(temp);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        // Closing flushes the buffered bytes, so the file is complete before it takes the entry's
        // name.
        f.close();
        QVERIFY(::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) == 0);
    }

private slots:
    void init() {
        // The vocabulary lives in the same store as the folder setting; the file outlasts a case.
        if (settings)
            for (const QString& k : {MyTerms::kManualKey, MyTerms::kTermsKey, MyTerms::kTimesKey, MyTerms::kDeletedKey})
                settings->remove(k);
        // tmp is shared by all cases, so a random name keeps a case from meeting the shared file
        // of an earlier one.
        folder = tmp.path() + QStringLiteral("/Sync-") + QString::number(QRandomGenerator::global()->generate());
        QVERIFY(QDir().mkpath(folder));
        file = folder + QLatin1Char('/') + FolderKeyValueStore::fileName(ICloudWords::kEntryKey);
        settings = std::make_unique<Defaults>(tmp.path() + QStringLiteral("/settings.json"));
        folderStore = std::make_unique<FolderKeyValueStore>(1.0);
        store = std::make_unique<CountingStore>(*folderStore);
        // The folder can't be set through CountingStore, so the callback hands it directly to
        // folderStore.
        words = std::make_unique<ICloudWords>(*settings, *store, [this](const QString& f) { folderStore->setFolder(f); });
        words->setFolder(folder);
        words->start();
        // The first synchronisation creates the entry. Waiting for it means that every case starts
        // with a file it can identify or replace.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(file); }, 3000));
    }
    void cleanup() {
        // Reverse order of creation, as each object holds a reference to the one below it.
        words.reset();
        store.reset();
        folderStore.reset();
    }

    void addsAndRemovalsConverge() {
        Peer peer(folder);
        QVERIFY(peer.ok);
        QVERIFY(TermEdits::add(*settings, *words, QStringLiteral("甲")));
        peer.send(QStringLiteral("add 乙"));
        QElapsedTimer t;
        t.start();
        QVERIFY(QTest::qWaitFor([&] { return has(QStringLiteral("乙")); }, 5000));
        // Both directions share one limit of 5 s: if 乙 took 2000 ms to arrive, 3000 ms are left
        // for 甲.
        QVERIFY(QTest::qWaitFor([&] { return peer.terms().contains(QStringLiteral("甲")); }, 5000 - int(t.elapsed())));
        QVERIFY(has(QStringLiteral("甲")));

        TermEdits::remove(*settings, *words, QStringLiteral("甲"));
        QVERIFY(QTest::qWaitFor([&] { return !peer.terms().contains(QStringLiteral("甲")); }, 5000));
        QCOMPARE(peer.terms(), QStringList{QStringLiteral("乙")});
        QCOMPARE(MyTerms::allTerms((*settings)), QStringList{QStringLiteral("乙")});
    }

    void oneWriteForABurstAndQuietAfterwards() {
        Peer peer(folder);
        QVERIFY(peer.ok);
        QVERIFY(QTest::qWaitFor([&] { return !words->syncing(); }, 2000));
        QTest::qWait(1500);  // the peer's first synchronisation
        // Read only after both computers have had time to finish their first synchronisation,
        // whose writes would otherwise be counted with the burst.
        const int before = store->writes;
        for (const char* term : {"一", "二", "三"}) {
            QVERIFY(TermEdits::add(*settings, *words, QString::fromUtf8(term)));
            QTest::qWait(300);
        }
        QVERIFY(QTest::qWaitFor([&] { return peer.terms().size() == 3; }, 6000));
        // The adds lie about 300 ms apart, so a write for each would make this 3. The peer already
        // has all three terms, so the one write carried them all.
        QCOMPARE(store->writes - before, 1);

        // Settled: over 10 s neither computer writes again (its own write coming back is a no-op).
        const Identity settled = identify(file);
        const int writes = store->writes;
        QTest::qWait(10000);
        // The file's identity would show a write by either computer, the counter an attempt by
        // this one.
        QCOMPARE(identify(file), settled);
        QCOMPARE(store->writes.load(), writes);
        // A synchronisation whose text equals the file's leaves the file's time alone.
        QSignalSpy done(words.get(), &ICloudWords::synced);
        words->start();
        // wait() reacts to a signal that comes after it begins, so this relies on start()
        // finishing its work later, from the event loop.
        QVERIFY(done.wait(3000));
        QCOMPARE(identify(file), settled);
    }

    void unreadableSharedEntryIsNeverOverwritten_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not JSON") << "text";
        QTest::newRow("FIFO") << "fifo";
    }
    void unreadableSharedEntryIsNeverOverwritten() {
        QFETCH(QString, kind);
        Peer peer(folder);
        QVERIFY(peer.ok);
        if (kind == "fifo") {
            // mkfifo() fails on an existing path, so the regular file goes first. A plain open of
            // a FIFO for reading blocks until a writer appears, which would hang a careless
            // reader.
            QFile::remove(file);
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        } else {
            replaceFromOutside("this is not JSON {");
        }
        const Identity placed = identify(file);
        QVERIFY(TermEdits::add(*settings, *words, QStringLiteral("甲")));
        peer.send(QStringLiteral("add 乙"));
        // A fixed wait, because the expected result is that nothing happens to the file; there is
        // no event to wait for.
        QTest::qWait(4500);
        QCOMPARE(identify(file), placed);
        // Each computer keeps its own edit locally, and neither has the other's, since the shared
        // entry can't carry them.
        QCOMPARE(MyTerms::allTerms((*settings)), QStringList{QStringLiteral("甲")});
        QCOMPARE(peer.terms(), QStringList{QStringLiteral("乙")});
        // Another writer puts readable text back: both resume.
        replaceFromOutside(snapshotWith(QStringLiteral("丙"), MyTerms::nowMs()));
        // 丙 comes from the new file, but 乙 can come only from the peer, so this also proves that
        // the peer writes again. The next check proves the same of this computer through 甲.
        QVERIFY(QTest::qWaitFor([&] { return has(QStringLiteral("丙")) && has(QStringLiteral("乙")); }, 6000));
        QVERIFY(QTest::qWaitFor([&] { return peer.terms().size() == 3; }, 5000));
    }

    // The rename puts another inode under the same name, so following the old file alone would not
    // notice it. No local edit is made that could trigger a synchronisation.
    void outsideRenameReplaceIsSeen() {
        QElapsedTimer t;
        t.start();
        replaceFromOutside(snapshotWith(QStringLiteral("丁"), MyTerms::nowMs()));
        QVERIFY(QTest::qWaitFor([&] { return has(QStringLiteral("丁")); }, 2000));
    }

    void badSharedEntries_data() {
        QTest::addColumn<QByteArray>("bytes");
        // True: the entry is refused as a whole and must keep its identity. False: it is read, and
        // the merge must write to it.
        QTest::addColumn<bool>("leftAlone");
        // 52428800 spaces inside an empty array, still valid JSON, so a refusal can't be put down
        // to syntax.
        QByteArray big(50 * 1024 * 1024, ' ');
        big.prepend("{\"terms\":[");
        big.append("]}");
        QTest::newRow("50 MB") << big << true;
        // The brackets balance, so it is the depth of 100000 levels that is tested and not a
        // missing end.
        QTest::newRow("deep nesting") << (QByteArray(100000, '[') + QByteArray(100000, ']')) << true;
        QTest::newRow("deep nesting in an object") << ("{\"terms\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}") << true;
        QTest::newRow("wrong types") << QByteArray("{\"v\":\"1\",\"terms\":{\"t\":1},\"del\":7,\"fixes\":[1,2],\"picks\":[]}") << false;
    }
    void badSharedEntries() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, leftAlone);
        QVERIFY(TermEdits::add(*settings, *words, QStringLiteral("甲")));
        // Waits until the first term is in the file, so that its delayed write can't land on the
        // bad bytes placed next.
        QVERIFY(QTest::qWaitFor([&] { return fileText().contains(QStringLiteral("甲")); }, 5000));
        replaceFromOutside(bytes);
        const Identity placed = identify(file);
        QVERIFY(TermEdits::add(*settings, *words, QStringLiteral("乙")));
        QTest::qWait(4000);
        // The later addition comes first in the list, so the order is checked too.
        QCOMPARE(MyTerms::allTerms((*settings)), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));
        if (leftAlone) {
            QCOMPARE(identify(file), placed);
        } else {  // readable, its wrong parts skipped: the merge writes the local terms back
            QVERIFY(fileText().contains(QStringLiteral("甲")));
            QVERIFY(fileText().contains(QStringLiteral("乙")));
        }
        replaceFromOutside(snapshotWith(QStringLiteral("丙"), MyTerms::nowMs()));
        QVERIFY(QTest::qWaitFor([&] { return has(QStringLiteral("丙")); }, 3000));
        // 乙 was added while the bad entry lay there, so finding it in the file shows that writing
        // has resumed.
        QVERIFY(QTest::qWaitFor([&] { return fileText().contains(QStringLiteral("乙")); }, 3000));
    }

    void folderThatVanishesAndComesBack() {
        QVERIFY(words->available());
        // A sibling name keeps the rename within one file system; to the program the folder
        // disappears as an unmounted one would.
        const QString away = folder + QStringLiteral(".unmounted");
        QVERIFY(QDir().rename(folder, away));
        QVERIFY(QTest::qWaitFor([&] { return !words->available(); }, 4000));
        QVERIFY(TermEdits::add(*settings, *words, QStringLiteral("甲")));
        QTest::qWait(3500);
        QCOMPARE(MyTerms::allTerms((*settings)), QStringList{QStringLiteral("甲")});
        QVERIFY(!QDir(folder).exists());  // nothing made in its place
        QVERIFY(QDir().rename(away, folder));
        QVERIFY(QTest::qWaitFor([&] { return words->available(); }, 4000));
        // No new edit is made after the return: the term added during the absence has to reach the
        // file by itself.
        QVERIFY(QTest::qWaitFor([&] { return fileText().contains(QStringLiteral("甲")); }, 3000));
        // Checks the other direction as well: changes in the folder that came back are noticed
        // again.
        replaceFromOutside(snapshotWith(QStringLiteral("丙"), MyTerms::nowMs()));
        QVERIFY(QTest::qWaitFor([&] { return has(QStringLiteral("丙")); }, 3000));
    }
};

SHUOJIAN_TEST_MAIN(WordsSyncFolderTest)
#include "test_words_sync_folder.moc"
