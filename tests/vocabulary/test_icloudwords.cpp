// The synchronisation against a fake store: what is read, merged, written and left alone.
#include "platform/cloudkv/FakeCloudKeyValueStore.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"
#include "tests/vocabulary/TermEdits.h"
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"

#include <QSignalSpy>

#include <memory>

namespace {
// The clock handed to ICloudWords stands still at this value, so a time it fills in can be
// compared exactly, and offsets such as kNow - 5 are surely in its past.
constexpr qint64 kNow = 1'800'000'000'000;
// Lets JSON fixtures be written with single quotes. An apostrophe inside a term would be turned
// into a double quote as well, so such terms cannot go through here.
QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
}  // namespace

// Runs a real ICloudWords between a fake cloud store and a settings file on disk. A test seeds the
// local side through MyTerms and the remote side through store->put(), lets a synchronisation run,
// then compares both. put() is not counted by writes(), so that count covers what ICloudWords
// itself wrote.
class ICloudWordsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCloudKeyValueStore> store;
    std::unique_ptr<Defaults> settings;
    // Built on references to the two members above. Declared after them, it is destroyed before
    // them, since members go in reverse order.
    std::unique_ptr<ICloudWords> words;
    // One folder for the whole run, so the settings file in it carries over from test to test. Its
    // path also serves as the value of the folder setting.
    QTemporaryDir dir;

    // An absent key reads as an empty string, which lets before-and-after comparisons cover keys
    // that were never written.
    QString stored(const QString& key) const { return settings->getString(key).value_or(QString()); }

    // Builds a fresh fake store but reopens the same settings file. The old words object goes
    // first, because it was built on the store and settings replaced next. The folder key is
    // removed before it is set again, so that make(false) does not inherit the folder of an
    // earlier call.
    void make(bool withFolder = true) {
        words.reset();
        store = std::make_unique<FakeCloudKeyValueStore>();
        settings = std::make_unique<Defaults>(dir.path() + QStringLiteral("/settings.json"));
        settings->remove(ICloudWords::kFolderKey);
        if (withFolder)
            settings->set(ICloudWords::kFolderKey, dir.path());
        words = std::make_unique<ICloudWords>(*settings, *store, ICloudWords::FolderSink{}, [] { return kNow; });
    }
    // One synchronisation, waited for.
    bool syncOnce() {
        // The spy must exist before sync() is called. wait() counts signals that arrive after it
        // begins, so this relies on synced coming later from the event loop; after three seconds
        // without it the result is false.
        QSignalSpy done(words.get(), &ICloudWords::synced);
        words->sync();
        return done.wait(3000);
    }

private slots:
    // On the first call settings is still null and there is nothing to clear. Later calls clear
    // the four vocabulary keys through the old Defaults, before make() opens the file anew.
    void init() {
        // The vocabulary lives in the same store as the folder setting; the file outlasts make().
        if (settings)
            for (const QString& k : {MyTerms::kManualKey, MyTerms::kTermsKey, MyTerms::kTimesKey, MyTerms::kDeletedKey})
                settings->remove(k);
        make();
    }
    void cleanup() { words.reset(); }

    // A store with no entry is not the same as one holding an empty snapshot: the first run writes
    // the empty text once. No term changed locally, so the revision stays 0 and no signal is sent.
    void firstSyncWritesTheEmptySnapshot() {
        QSignalSpy rev(words.get(), &ICloudWords::localRevChanged);
        QVERIFY(syncOnce());
        QCOMPARE(store->written(), QStringList{WordSync::encode(WordSync::empty())});
        QCOMPARE(words->localRev(), 0);
        QCOMPARE(rev.count(), 0);
        // The same again: equal text, nothing written.
        QVERIFY(syncOnce());
        QCOMPARE(store->writes(), 1);
    }

    // The term is saved without a time, and the synchronisation gives it the current one, here
    // kNow. Filling in a time does not change the vocabulary, so the revision must not move.
    void missingTimeIsFilledWithoutRaisingRev() {
        MyTerms::saveList((*settings), MyTerms::kManualKey, {QStringLiteral("台北")});
        QVERIFY(syncOnce());
        QCOMPARE(stored(MyTerms::kTimesKey), J("{'台北':%1}").arg(kNow));
        QCOMPARE(words->localRev(), 0);
        QVERIFY(store->entry(ICloudWords::kEntryKey)->contains(QStringLiteral("台北")));
    }

    void remoteTermsArriveInTheirList_data() {
        QTest::addColumn<QString>("src");
        QTest::addColumn<QString>("list");
        QTest::newRow("manual") << "manual" << MyTerms::kManualKey;
        QTest::newRow("learned") << "learned" << MyTerms::kTermsKey;
        // The empty source stands for an entry that has no src field at all; such a term is
        // expected among the learned ones.
        QTest::newRow("no source") << "" << MyTerms::kTermsKey;
    }
    void remoteTermsArriveInTheirList() {
        QFETCH(QString, src);
        QFETCH(QString, list);
        WordSync::Snapshot s = WordSync::empty();
        // For the row without a source the term is first encoded as learned, and the field is then
        // cut out of the text. The replacement needs the encoder's exact spelling, comma included;
        // if that changes, nothing is cut and the row fails on its expected write.
        s.terms[QStringLiteral("新竹")] = {src.isEmpty() ? WordSync::kLearned : src, kNow - 5};
        QString text = WordSync::encode(s);
        if (src.isEmpty())
            text.replace(QStringLiteral("\"src\":\"learned\","), QString());
        store->put(ICloudWords::kEntryKey, text);
        QSignalSpy rev(words.get(), &ICloudWords::localRevChanged);
        QVERIFY(syncOnce());
        QCOMPARE(words->localRev(), 1);
        QCOMPARE(rev.count(), 1);
        QCOMPARE(MyTerms::loadList((*settings), list), QStringList{QStringLiteral("新竹")});
        // The merged text equals what is there when the source was written out: no write then.
        QCOMPARE(store->writes(), src.isEmpty() ? 1 : 0);
    }

    void removalTravels() {
        MyTerms::saveList((*settings), MyTerms::kTermsKey, {QStringLiteral("甲"), QStringLiteral("乙")});
        MyTerms::saveTimes((*settings), MyTerms::kTimesKey, {{QStringLiteral("甲"), kNow - 100}, {QStringLiteral("乙"), kNow - 100}});
        WordSync::Snapshot s = WordSync::empty();
        s.del[QStringLiteral("甲")] = kNow - 50;          // newer than our time: removes
        s.del[QStringLiteral("乙")] = kNow - 100;         // the same time: keeps
        store->put(ICloudWords::kEntryKey, WordSync::encode(s));
        // With our time at kNow - 100, the deletion at kNow - 50 wins and the one at kNow - 100
        // loses, so a tie goes to the term.
        QVERIFY(syncOnce());
        QCOMPARE(MyTerms::allTerms((*settings)), QStringList{QStringLiteral("乙")});
        QCOMPARE(words->localRev(), 1);
    }

    // Whatever the reason a synchronisation cannot trust what it read, neither side is written.
    void storeAndLocalLeftAlone_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<bool>("available");
        QTest::newRow("not JSON") << "not json {" << false << true;
        QTest::newRow("JSON array") << "[1,2]" << false << true;
        // The brackets balance, so this is well-formed JSON; what it adds to the array row above
        // is a depth of 5000.
        QTest::newRow("deep nesting") << QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']')) << false << true;
        QTest::newRow("read error") << "" << true << true;
        QTest::newRow("not signed in") << "" << false << false;
    }
    void storeAndLocalLeftAlone() {
        QFETCH(QString, entry);
        QFETCH(bool, readFails);
        QFETCH(bool, available);
        MyTerms::saveList((*settings), MyTerms::kManualKey, {QStringLiteral("台北")});
        MyTerms::saveTimes((*settings), MyTerms::kTimesKey, {{QStringLiteral("台北"), kNow - 1}});
        // The three texts are joined into one, so a change to the list, the times or the
        // tombstones shows up in a single comparison.
        const QString before = stored(MyTerms::kManualKey) + stored(MyTerms::kTimesKey) + stored(MyTerms::kDeletedKey);
        if (!entry.isEmpty())
            store->put(ICloudWords::kEntryKey, entry);
        if (readFails)
            store->failReads(Error::posix(EIO, QStringLiteral("read")));
        store->setAvailable(available);
        // synced is expected even when the run gives up, otherwise a caller waiting for it would
        // hang until its timeout.
        QVERIFY(syncOnce());
        QCOMPARE(store->writes(), 0);
        QCOMPARE(store->entry(ICloudWords::kEntryKey), entry.isEmpty() ? std::nullopt : std::optional<QString>(entry));
        QCOMPARE(stored(MyTerms::kManualKey) + stored(MyTerms::kTimesKey) + stored(MyTerms::kDeletedKey), before);
        QCOMPARE(words->available(), available);
        // Without an available store the run must stop before reading; in the other rows it reads
        // once and then gives up.
        QCOMPARE(store->reads(), available ? 1 : 0);
        // Once the entry is readable again, the synchronisation resumes.
        store->failReads(std::nullopt);
        store->setAvailable(true);
        // Taking the bad entry away leaves the store empty, so the next run has the local term to
        // write and the count goes from 0 to 1.
        store->put(ICloudWords::kEntryKey, std::nullopt);
        QVERIFY(syncOnce());
        QCOMPARE(store->writes(), 1);
        QVERIFY(store->entry(ICloudWords::kEntryKey)->contains(QStringLiteral("台北")));
    }

    void changeBetweenReadAndWriteIsMergedNotOverwritten() {
        MyTerms::saveList((*settings), MyTerms::kManualKey, {QStringLiteral("甲")});
        WordSync::Snapshot other = WordSync::empty();
        other.terms[QStringLiteral("乙")] = {WordSync::kManual, kNow - 1};
        // The other writer's text lands while our read is under way, so what the run has in hand
        // no longer matches the store when it comes to write.
        store->duringNextRead([&] { store->put(ICloudWords::kEntryKey, WordSync::encode(other)); });
        QVERIFY(syncOnce());
        QCOMPARE(store->writes(), 0);  // the other writer's text is still there
        // No further sync() is called here: the second run has to start by itself. Waiting for
        // syncing() to turn false as well keeps the checks below from looking at a run that is
        // still going.
        QVERIFY(QTest::qWaitFor([&] { return store->writes() == 1 && !words->syncing(); }, 3000));
        const QString text = *store->entry(ICloudWords::kEntryKey);
        QVERIFY(text.contains(QStringLiteral("甲")));
        QVERIFY(text.contains(QStringLiteral("乙")));
        QCOMPARE(MyTerms::allTerms((*settings)).size(), 2);
    }

    // Adds come at about 300, 600 and 900 ms, and each must start the pause again. If the pause
    // ran from the first add, the write would come some 600 ms too early for the check on lastAdd.
    void threeQuickAddsGiveOneWrite() {
        words->start();
        QVERIFY(QTest::qWaitFor([&] { return store->writes() == 1; }, 3000));  // the launch sync
        QElapsedTimer t;
        t.start();
        qint64 lastAdd = 0;
        for (const char* term : {"一", "二", "三"}) {
            QTest::qWait(300);
            lastAdd = t.elapsed();  // before the add: the pause starts inside it, however long it takes
            QVERIFY(TermEdits::add(*settings, *words, QString::fromUtf8(term)));
        }
        QVERIFY(QTest::qWaitFor([&] { return store->writes() == 2; }, 5000));
        QVERIFY(t.elapsed() - lastAdd >= 2900);
        // More time passes after the write to show that the three adds left no second one behind.
        QTest::qWait(600);
        QCOMPARE(store->writes(), 2);
        const QString text = store->written().last();
        for (const char* term : {"一", "二", "三"})
            QVERIFY(text.contains(QString::fromUtf8(term)));
    }

    void changeNotificationSyncsSoon() {
        words->start();
        // The launch synchronisation must be over first, or it could fetch the new term itself and
        // the test would prove nothing about the notification.
        QVERIFY(QTest::qWaitFor([&] { return store->writes() == 1; }, 3000));
        WordSync::Snapshot s = WordSync::empty();
        s.terms[QStringLiteral("丙")] = {WordSync::kLearned, kNow - 1};
        store->put(ICloudWords::kEntryKey, WordSync::encode(s));
        QElapsedTimer t;
        t.start();
        store->notifyChange();  // from another thread in real life; the handler hops to the main thread
        QVERIFY(QTest::qWaitFor([&] { return MyTerms::allTerms((*settings)).contains(QStringLiteral("丙")); }, 3000));
        // The lower bound shows that the notification is followed by a short delay and not by an
        // immediate read.
        QVERIFY(t.elapsed() >= 450);
    }

    void folderSetting() {
        make(false);
        QVERIFY(!words->available());
        QStringList told;
        words.reset();
        // This sink makes the fake store available exactly when a folder is set, so available()
        // can follow the setting. make() passes an empty sink, hence the rebuild.
        words = std::make_unique<ICloudWords>(
            *settings, *store,
            [&](const QString& f) {
                told << f;
                store->setAvailable(!f.isEmpty());
            },
            [] { return kNow; });
        QSignalSpy changed(words.get(), &ICloudWords::folderChanged);
        // The folder goes in as a file URL with a trailing slash and must come out, and be stored,
        // as the plain local path.
        words->setFolder(QUrl::fromLocalFile(dir.path()).toString() + QStringLiteral("/"));
        QCOMPARE(words->folder(), dir.path());
        QCOMPARE(settings->getString(ICloudWords::kFolderKey), std::optional<QString>(dir.path()));
        QVERIFY(words->available());
        // Running the event loop for a moment would bring out anything queued that turned the
        // availability back.
        QTest::qWait(100);
        QVERIFY(words->available());
        words->clearFolder();
        QVERIFY(!words->available());
        QTest::qWait(100);
        QVERIFY(!words->available());
        QVERIFY(!settings->contains(ICloudWords::kFolderKey));
        QCOMPARE(changed.count(), 2);
        // The sink is told three times but folderChanged fires twice: the first, empty value is
        // the starting state and not a change.
        QCOMPARE(told, (QStringList{QString(), dir.path(), QString()}));
    }
};

SHUOJIAN_TEST_MAIN(ICloudWordsTest)
#include "test_icloudwords.moc"
