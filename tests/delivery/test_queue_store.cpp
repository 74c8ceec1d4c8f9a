/*
 * Exercises an on-disk queue of audio recordings, where a recording's state lives in file names,
 * small files beside it and modification dates. The tests follow a recording's path: adopted into
 * the folder, listed oldest first, given an id and sidecars, marked as handed out, then retired,
 * removed or pruned. Each test works on numbered sandbox paths of its own, so they share no files
 * and need no set order. Dates are set relative to one fixed instant, which prune() receives as an
 * argument, so results do not depend on the real clock. Where a failure has to be forced, a full
 * disk or an immutable flag provides it, and the test skips if the machine cannot.
 */
#include "delivery/QueueStore.h"
#include "tests/delivery/FsTestUtil.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace FsTestUtil;

// Qt Test runs the private slots as test functions and feeds a slot called x from the rows of
// x_data(). The helpers above "private slots:" are ordinary members and are not run as tests. A
// failed QVERIFY or QCOMPARE leaves the current function, so the lines after it do not run for
// that row.
class QueueStoreTest : public QObject {
    Q_OBJECT

    const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

    // Returns a new path on every call but does not create it. Constructing a QueueStore on the
    // path makes the folder; a path used as a source or backup folder needs mkpath() before
    // anything is written there. The static counter spans all tests in the process, so data rows
    // do not see each other's files.
    QString freshDir() {
        static int n = 0;
        return TestSupport::sandboxRoot() + QStringLiteral("/queue-%1").arg(++n);
    }

    // A recording named `name` in `dir`, dated `ageSeconds` before `now`.
    QString makeItem(const QString& dir, const QString& name, qint64 ageSeconds, const QByteArray& body = "aac") {
        const QString p = dir + QLatin1Char('/') + name;
        // The date is set after the bytes are written, because writing would move the modification
        // time to the present. If either step fails the path comes back empty, which callers can
        // check. A negative age gives a date after `now`: -3600 means one hour ahead.
        if (!writeBytes(p, body) || !setMTime(p, now.addSecs(-ageSeconds)))
            return {};
        return p;
    }

    // Keeps the order of the input, so comparing the result with a literal list checks the sort
    // order as well as the contents.
    static QStringList names(const QStringList& paths) {
        QStringList out;
        for (const QString& p : paths)
            out << QFileInfo(p).fileName();
        return out;
    }

private slots:
    void makingTheStoreCreatesAnOwnerOnlyFolder() {
        const QString dir = freshDir() + QStringLiteral("/nested/queue");
        // Neither "queue" nor its parent "nested" exists yet, so the constructor has to create the
        // whole chain.
        QueueStore store(dir);
        QVERIFY(QFileInfo(dir).isDir());
        QCOMPARE(TestSupport::fileMode(dir), 0700);
        QVERIFY(store.files().isEmpty());
    }

    void listingKeepsOnlyLowerCaseM4aOldestFirst() {
        const QString dir = freshDir();
        QueueStore store(dir);
        QVERIFY(!makeItem(dir, "rec-b.m4a", 100).isEmpty());
        QVERIFY(!makeItem(dir, "rec-a.m4a", 300).isEmpty());
        QVERIFY(!makeItem(dir, "rec-c.m4a", 100).isEmpty());  // same date as rec-b: name order
        QVERIFY(!makeItem(dir, ".hidden.m4a", 50).isEmpty());
        // The name mixes non-ASCII letters, a line feed, quotes and shell syntax. It must come
        // back from the listing unchanged, as a plain file name.
        QVERIFY(!makeItem(dir, QStringLiteral("名字 with\nline'\"$(x).m4a"), 200).isEmpty());
        // Foreign entries that the listing must pass over.
        QVERIFY(!makeItem(dir, "rec-a.rid", 999).isEmpty());
        QVERIFY(!makeItem(dir, "notes.txt", 999).isEmpty());
        // The suffix is matched by exact case, so neither upper nor mixed case counts, even though
        // these files are older than the real recordings and would otherwise sort ahead of them.
        QVERIFY(!makeItem(dir, "UPPER.M4A", 999).isEmpty());
        QVERIFY(!makeItem(dir, "mixed.M4a", 999).isEmpty());
        // The next three names mark the limits of the match: ".m4a" must end the name, the dot is
        // required, and something must stand before it. ".hidden.m4a" above meets all three and is
        // listed although it is a hidden file.
        QVERIFY(!makeItem(dir, "rec-x.m4a.tmp", 999).isEmpty());
        QVERIFY(!makeItem(dir, "m4a", 999).isEmpty());
        QVERIFY(!makeItem(dir, ".m4a", 999).isEmpty());
        // The name alone is not enough: a folder and a named pipe with the right suffix are passed
        // over.
        QVERIFY(QDir(dir).mkdir("folder.m4a"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + "/pipe.m4a").constData(), 0600), 0);
        // A link whose target is gone has no readable date: it sorts first.
        QVERIFY(QFile::link(dir + "/gone.bin", dir + "/dangling.m4a"));

        // The ages behind this order are: no date, 300, 200, 100, 100 and 50 seconds. The two at
        // 100 fall back to name order, which puts rec-b before rec-c.
        QCOMPARE(names(store.files()), (QStringList{"dangling.m4a", "rec-a.m4a", QStringLiteral("名字 with\nline'\"$(x).m4a"),
                                                    "rec-b.m4a", "rec-c.m4a", ".hidden.m4a"}));
        // An unreadable date is reported as distantPast(), which is why the dangling link sorts
        // ahead of every dated file. Pruning by age relies on the same value.
        QCOMPARE(QueueStore::modDate(dir + "/dangling.m4a"), QueueStore::distantPast());
        QCOMPARE(QueueStore::modDate(dir + "/rec-a.m4a"), now.addSecs(-300));
    }

    void listingOfAMissingOrBlockedFolderIsEmpty() {
        QueueStore missing(freshDir());
        // The constructor has just made the folder, so it is removed again to let files() meet a
        // missing one.
        QVERIFY(QDir(missing.dir()).removeRecursively());
        QVERIFY(missing.files().isEmpty());

        // A folder that cannot exist because a plain file stands where its parent should be.
        const QString blocker = freshDir();
        QVERIFY(writeBytes(blocker, "x"));
        // Construction cannot create the folder here, yet the object stays usable: listing gives
        // nothing and pruning reports zero for both counts.
        QueueStore blocked(blocker + QStringLiteral("/queue"));
        QVERIFY(blocked.files().isEmpty());
        QCOMPARE(blocked.prune(now, {}), QueueStore::PruneCounts{});
    }

    // The rows fix the rule for an id read from a sidecar: after trimming white space at both
    // ends, 8 to 64 ASCII letters or digits and nothing else. The lengths 7, 8, 64 and 65 test
    // both limits.
    void recordId_data() {
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("expected");  // empty: none
        QTest::newRow("eight between spaces and a newline") << QByteArray("  ab12CD34 \n") << "ab12CD34";
        QTest::newRow("crlf") << QByteArray("0123456789abcdef0123\r\n") << "0123456789abcdef0123";
        // The literal is split because a hex escape takes in every hex digit that follows;
        // unsplit, "\xa0" would swallow the start of "abcdefgh". The no-break space is trimmed
        // like other white space.
        QTest::newRow("tabs and no-break space") << QByteArray("\t\xc2\xa0" "abcdefgh\t") << "abcdefgh";
        QTest::newRow("64") << QByteArray(64, 'a') << QString(64, QLatin1Char('a'));
        QTest::newRow("65") << QByteArray(65, 'a') << "";
        QTest::newRow("7") << QByteArray("abcdefg") << "";
        QTest::newRow("3") << QByteArray("abc") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("dash") << QByteArray("abcd-1234") << "";
        QTest::newRow("inner space") << QByteArray("abcd 1234") << "";
        QTest::newRow("inner newline") << QByteArray("abcd\n1234") << "";
        // This row and the next two hold characters that Unicode counts as letters, marks or
        // digits. They are refused because the rule is ASCII, so a general "is letter or number"
        // test would be too wide.
        QTest::newRow("accented letter") << QByteArray("abcd\xc3\xa9" "1234") << "";
        QTest::newRow("combining mark") << QByteArray("abcde\xcc\x81" "1234") << "";
        QTest::newRow("full-width digits") << QByteArray("\xef\xbc\x91\xef\xbc\x92" "abcdefgh") << "";
        // Eight valid characters come before the bad byte, so a reader that dropped invalid bytes
        // would wrongly find an id here.
        QTest::newRow("invalid utf-8") << QByteArray("abcdefgh\xff") << "";
        // The length 9 is passed explicitly because the constructor would otherwise stop at the
        // NUL and keep just "abcd", which would be refused for its length and not for the NUL.
        QTest::newRow("nul inside") << QByteArray("abcd\0efgh", 9) << "";
    }

    void recordId() {
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, expected);
        const QString dir = freshDir();
        QueueStore store(dir);
        // The name "rec-1" holds too short an id to serve as a fallback, so whatever recordId()
        // returns must come from the sidecar.
        const QString rec = makeItem(dir, "rec-1.m4a", 0);
        QVERIFY(writeBytes(dir + "/rec-1.rid", sidecar));
        const std::optional<QString> id = QueueStore::recordId(rec);
        QCOMPARE(id.value_or(QString()), expected);
        // Compared separately because value_or() turns both "no value" and "a value that is empty"
        // into the same empty string. An invalid sidecar must give no value at all.
        QCOMPARE(id.has_value(), !expected.isEmpty());
    }

    void recordIdWithoutSidecarIsNone() {
        const QString dir = freshDir();
        QueueStore store(dir);
        QVERIFY(!QueueStore::recordId(makeItem(dir, "rec-2.m4a", 0)));
        QVERIFY(QDir(dir).mkdir("rec-3.rid"));  // unreadable: a folder
        // rec-3.m4a is never created: the lookup works from the path, and the folder standing in
        // for its sidecar counts as no sidecar.
        QVERIFY(!QueueStore::recordId(dir + "/rec-3.m4a"));
    }

    // Without a usable sidecar the id comes from the name "rec-<id>.m4a" when that holds a valid
    // one; a sidecar's own id wins; names of the older kind (a UUID) and others give none.
    void recordIdFromTheName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("sidecar");  // "-": none; "dir": a folder in its place
        QTest::addColumn<QString>("expected");    // empty: none
        QTest::newRow("no sidecar") << "rec-0123456789abcdef0123.m4a" << QByteArray("-") << "0123456789abcdef0123";
        QTest::newRow("sidecar unreadable") << "rec-0123456789abcdef0123.m4a" << QByteArray("dir") << "0123456789abcdef0123";
        QTest::newRow("sidecar invalid") << "rec-0123456789abcdef0123.m4a" << QByteArray("a-b") << "0123456789abcdef0123";
        QTest::newRow("sidecar wins") << "rec-0123456789abcdef0123.m4a" << QByteArray("ffffffff00000000ffff")
                                      << "ffffffff00000000ffff";
        // A UUID has the right prefix here but contains dashes, which an id may not. The rows
        // after it fail on length, on the missing "rec-" and on a space.
        QTest::newRow("uuid name") << "rec-6F1C2D3E-0000-4000-8000-00000000ABCD.m4a" << QByteArray("-") << "";
        QTest::newRow("short name") << "rec-abc.m4a" << QByteArray("-") << "";
        QTest::newRow("no prefix") << "0123456789abcdef0123.m4a" << QByteArray("-") << "";
        // White space is trimmed from a sidecar's content but not from a name, so this leading
        // space makes the id invalid.
        QTest::newRow("space in name") << "rec- 0123456789abcdef0123.m4a" << QByteArray("-") << "";
        QTest::newRow("65 characters") << "rec-" + QString(65, QLatin1Char('a')) + ".m4a" << QByteArray("-") << "";
    }
    void recordIdFromTheName() {
        QFETCH(QString, name);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, expected);
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, name, 0);
        const QString rid = QueueStore::withExtension(rec, "rid");
        // "-" and "dir" are instructions to the test and are not written to disk. Any other value
        // becomes the sidecar's content, as with "a-b", which is present but invalid and so lets
        // the name supply the id.
        if (sidecar == "dir")
            QVERIFY(QDir().mkdir(rid));
        else if (sidecar != "-")
            QVERIFY(writeBytes(rid, sidecar));
        QCOMPARE(QueueStore::recordId(rec).value_or(QString()), expected);
        // recordingName() is the reverse of the lookup by name: the name it builds for an id is
        // one from which recordId() reads that id back.
        QCOMPARE(QueueStore::recordingName("0123456789abcdef0123"), QStringLiteral("rec-0123456789abcdef0123.m4a"));
    }

    void sidecarsAreOwnerOnlyAndBesideTheRecording() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-4.m4a", 0);
        QVERIFY(QueueStore::writeSidecar(rec, "rid", "abcdef0123456789abcd").ok());
        QVERIFY(QueueStore::writeSidecar(rec, "tr", "ja").ok());
        QCOMPARE(readBytes(dir + "/rec-4.rid"), QByteArray("abcdef0123456789abcd"));
        QCOMPARE(readBytes(dir + "/rec-4.tr"), QByteArray("ja"));
        QCOMPARE(TestSupport::fileMode(dir + "/rec-4.rid"), 0600);
        QCOMPARE(TestSupport::fileMode(dir + "/rec-4.tr"), 0600);
        QCOMPARE(QueueStore::recordId(rec), std::optional<QString>("abcdef0123456789abcd"));
        // Only the last extension is replaced, so "a.b.m4a" keeps its "a.b". In the next case the
        // dot belongs to the folder "q.d" and the file has no extension, so one is appended and
        // the folder is left alone.
        QCOMPARE(QueueStore::withExtension("/q/a.b.m4a", "rid"), QStringLiteral("/q/a.b.rid"));
        QCOMPARE(QueueStore::withExtension("/q.d/plain", "rid"), QStringLiteral("/q.d/plain.rid"));
    }

    // A sidecar rewritten on a full disk keeps its old content (the recording keeps its id), the
    // error comes back, and the next write after space returns succeeds.
    void sidecarOnFullDisk_data() { FullDisk::addRows(); }
    void sidecarOnFullDisk() {
        QFETCH(QByteArray, kind);
        static int n = 0;
        // Each data row gets a folder of its own through the counter, so one row's full disk does
        // not affect the next.
        FullDisk disk(kind, TestSupport::sandboxRoot() + QStringLiteral("/queue-disk-%1").arg(++n));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        const QString rec = makeItem(disk.folder(), "rec-5.m4a", 0);
        // The first write succeeds while there is space. It gives the later failure something to
        // preserve: without it, an untouched old sidecar could not be told from a missing one.
        QVERIFY(QueueStore::writeSidecar(rec, "rid", "abcdef0123456789abcd", disk.calls()).ok());
        QVERIFY(disk.fill());
        const Status st = QueueStore::writeSidecar(rec, "rid", "ffffffff00000000ffff", disk.calls());
        // Success is mapped to 0, so a write that unexpectedly succeeds fails this comparison, and
        // error() is read only when there is an error.
        QCOMPARE(st.ok() ? 0 : st.error().code, qint64(ENOSPC));
        // The old bytes must be there in full. Truncating the file before writing would leave it
        // empty or cut short, and the recording would lose its id.
        QCOMPARE(readBytes(disk.folder() + "/rec-5.rid"), QByteArray("abcdef0123456789abcd"));
        QCOMPARE(QueueStore::recordId(rec), std::optional<QString>("abcdef0123456789abcd"));
        disk.free();
        QVERIFY(QueueStore::writeSidecar(rec, "rid", "ffffffff00000000ffff", disk.calls()).ok());
        QCOMPARE(QueueStore::recordId(rec), std::optional<QString>("ffffffff00000000ffff"));
    }

    void adoptMovesIntoTheFolderOwnerOnly() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString tmp = freshDir();
        QVERIFY(QDir().mkpath(tmp));
        const QString take = tmp + "/rec-5.m4a";
        QVERIFY(writeBytes(take, "take bytes"));
        // The source is deliberately readable by others, so the 0600 checked below has to come
        // from adopt() and cannot be carried over from the file.
        QVERIFY(QFile::setPermissions(take, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        const QString adopted = store.adopt(take);
        QCOMPARE(adopted, dir + "/rec-5.m4a");
        QVERIFY(!QFileInfo::exists(take));
        QCOMPARE(readBytes(adopted), QByteArray("take bytes"));
        QCOMPARE(TestSupport::fileMode(adopted), 0600);
        // holds() goes by the folder a path lies in: the new path is in the queue and the old one
        // is not.
        QVERIFY(store.holds(adopted));
        QVERIFY(!store.holds(take));
    }

    // A take adopted under the name given (its record id's) rather than its own; a file already in
    // the folder is renamed.
    void adoptUnderAnotherName() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString tmp = freshDir();
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(writeBytes(tmp + "/rec-6F1C2D3E.m4a", "take"));
        QCOMPARE(store.adopt(tmp + "/rec-6F1C2D3E.m4a", "rec-0123456789abcdef0123.m4a"),
                 dir + "/rec-0123456789abcdef0123.m4a");
        QCOMPARE(readBytes(dir + "/rec-0123456789abcdef0123.m4a"), QByteArray("take"));
        QVERIFY(!QFileInfo::exists(tmp + "/rec-6F1C2D3E.m4a"));
        // The source is already in the queue folder, but the requested name differs, so this is a
        // rename inside the folder. The listing that follows has one entry, which shows that no
        // copy stayed under the first name.
        QCOMPARE(store.adopt(dir + "/rec-0123456789abcdef0123.m4a", "rec-ffffffff00000000ffff.m4a"),
                 dir + "/rec-ffffffff00000000ffff.m4a");
        QCOMPARE(names(store.files()), QStringList{"rec-ffffffff00000000ffff.m4a"});
    }

    void adoptOfAQueuedFileMovesNothing() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-6.m4a", 10);
        QCOMPARE(store.adopt(rec), rec);
        // The same folder written another way is still the queue folder.
        const QString roundabout = dir + "/../" + QFileInfo(dir).fileName() + "/./rec-6.m4a";
        // The path is returned exactly as given, not in cleaned form. Folders therefore have to be
        // compared by location: a plain text comparison would miss that this file is already
        // queued and try to move it onto itself.
        QCOMPARE(store.adopt(roundabout), roundabout);
        // The date must survive as well, since both the order of the queue and the age limit are
        // taken from it.
        QCOMPARE(QueueStore::modDate(rec), now.addSecs(-10));
        QCOMPARE(readBytes(rec), QByteArray("aac"));
    }

    void adoptReplacesAQueuedFileOfTheSameName() {
        const QString dir = freshDir();
        QueueStore store(dir);
        makeItem(dir, "rec-7.m4a", 10, "old");
        const QString tmp = freshDir();
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(writeBytes(tmp + "/rec-7.m4a", "new"));
        QCOMPARE(store.adopt(tmp + "/rec-7.m4a"), dir + "/rec-7.m4a");
        QCOMPARE(readBytes(dir + "/rec-7.m4a"), QByteArray("new"));
        // The count shows that the newcomer took the old file's place and was not stored beside it
        // under a changed name.
        QCOMPARE(store.files().size(), 1);
    }

    void adoptThatCannotMoveKeepsBothFiles() {
        const QString dir = freshDir();
        QueueStore store(dir);
        makeItem(dir, "rec-8.m4a", 10, "queued");
        // Source missing: nothing to move, and the queued file of that name must survive.
        const QString missing = freshDir() + "/rec-8.m4a";
        // Failure is reported by returning the source path, so a caller can tell by comparing the
        // result with what it passed in. The queued file must not be deleted before the move is
        // known to work, or this case would lose it.
        QCOMPARE(store.adopt(missing), missing);
        QCOMPARE(readBytes(dir + "/rec-8.m4a"), QByteArray("queued"));

        // Queue folder that cannot take new entries: the take stays where it was, whole.
        const QString tmp = freshDir();
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(writeBytes(tmp + "/rec-9.m4a", "take"));
        // The guard stops new entries from being made in the queue folder while it is in scope. If
        // the flag is not supported the move would simply succeed, so the rest is skipped; the
        // first half of the test has run by then.
        ImmutableGuard frozen(dir);
        if (!frozen.active)
            QSKIP("this file system has no immutable flag");
        QCOMPARE(store.adopt(tmp + "/rec-9.m4a"), tmp + "/rec-9.m4a");
        QCOMPARE(readBytes(tmp + "/rec-9.m4a"), QByteArray("take"));
        QVERIFY(!QFileInfo::exists(dir + "/rec-9.m4a"));
        // The hidden temporary name is checked too, so a failed adoption leaves no partial file
        // behind.
        QVERIFY(!QFileInfo::exists(dir + "/.rec-9.m4a.partial"));
    }

    void adoptRemakesARemovedFolder() {
        const QString dir = freshDir();
        QueueStore store(dir);
        // The folder existed when the store was constructed and is gone when adopt() runs, so
        // adopt() has to create it itself, with the same 0700 mode as the constructor.
        QVERIFY(QDir(dir).removeRecursively());
        const QString tmp = freshDir();
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(writeBytes(tmp + "/rec-10.m4a", "take"));
        QCOMPARE(store.adopt(tmp + "/rec-10.m4a"), dir + "/rec-10.m4a");
        QCOMPARE(TestSupport::fileMode(dir), 0700);
    }

    void adoptAcrossFileSystemsCopiesThenDeletes() {
        const QString shm = QStringLiteral("/dev/shm");
        const QString dir = freshDir();
        QueueStore store(dir);
        // A rename cannot cross file systems, so the copying path is reached only when the two
        // device numbers differ. The store is constructed first because its folder must exist for
        // its device to be read.
        if (!QFileInfo(shm).isDir() || deviceOf(shm) == deviceOf(dir))
            QSKIP("no second file system at hand");
        QTemporaryDir other(shm + "/queue-test-XXXXXX");
        QVERIFY(other.isValid());
        // The bytes run through a pattern that takes in all 256 values, since 7 and 256 share no
        // factor. A zeroed, shifted or shortened stretch of the copy would therefore show in the
        // comparison.
        QByteArray body(300000, '\0');
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 7);
        QVERIFY(writeBytes(other.path() + "/rec-11.m4a", body));
        QCOMPARE(store.adopt(other.path() + "/rec-11.m4a"), dir + "/rec-11.m4a");
        QVERIFY(!QFileInfo::exists(other.path() + "/rec-11.m4a"));
        QCOMPARE(readBytes(dir + "/rec-11.m4a"), body);
        QCOMPARE(TestSupport::fileMode(dir + "/rec-11.m4a"), 0600);
        // Hidden entries are counted as well, so a temporary file left over from the copy would
        // make this more than one.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    }

    void removeDeletesTheRecordingAndItsSidecars() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-12.m4a", 0);
        for (const char* ext : {"rid", "tr", "ml", "text"})
            makeItem(dir, QStringLiteral("rec-12.") + ext, 0);
        // Shares its base name with the recording but has an extension that is not one of the
        // sidecars' four, so remove() must leave it.
        makeItem(dir, "rec-12.txt", 0);
        makeItem(dir, "rec-13.m4a", 0);
        QueueStore::remove(rec);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"rec-12.txt", "rec-13.m4a"}));
        // Without sidecars only the recording goes; a second remove is harmless.
        QueueStore::remove(dir + "/rec-13.m4a");
        QueueStore::remove(dir + "/rec-13.m4a");
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"rec-12.txt"});
    }

    // Retiring a recording whose text is safe takes the recording, its sidecars, its marker and the
    // backup of its record id, and nothing else. While the marker is there its sidecars still count
    // as having their recording (a relaunch needs the ".rid"), and it is listed as a retirement to
    // finish, not as a recording. A recording that cannot be renamed stays queued with all of it.
    void retireTakesTheTakeAndItsBackupOnly() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString backups = freshDir();
        QVERIFY(QDir().mkpath(backups));
        // The recording already carries the handed-out mark, while its sidecars use the unmarked
        // base "0F9E". Retiring has to strip the mark to find them, and the marker it leaves is
        // "0F9E.retired".
        const QString rec = makeItem(dir, "0F9E.handed.m4a", 0);
        for (const char* ext : {"rid", "tr", "ml", "text"})
            makeItem(dir, QStringLiteral("0F9E.") + ext, 0, ext == QByteArray("rid") ? "ffffeeee1" : "x");
        makeItem(dir, "rec-13.m4a", 0);
        makeItem(dir, "rec-13.rid", 0, "ffffeeee2");
        // A backup is named after the record id, not after the recording: "ffffeeee1.caf" belongs
        // to "0F9E" only through the content of its ".rid".
        for (const char* id : {"ffffeeee1", "ffffeeee2"})
            QVERIFY(writeBytes(backups + "/" + id + ".caf", "caf"));

        QStringList seen;
        // The callback runs between the steps of retire() and records both folders each time,
        // which makes the order of deletion visible. A failed QCOMPARE inside it leaves the lambda
        // only, and retire() carries on.
        QueueStore::retire(rec, backups, [&] {
            seen << QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(' ') + " | " +
                        QDir(backups).entryList(QDir::Files, QDir::Name).join(' ');
            // At the first call the recording has just been renamed to its marker and nothing has
            // been deleted yet.
            if (seen.size() == 1) {
                QCOMPARE(names(store.files()), QStringList{"rec-13.m4a"});
                QCOMPARE(names(store.retiring()), QStringList{"0F9E.retired"});
                QVERIFY(QueueStore::hasRecording(dir + "/0F9E.rid"));
                QCOMPARE(QueueStore::recordId(dir + "/0F9E.retired"), std::optional<QString>("ffffeeee1"));
            }
        });
        QCOMPARE(seen.first(), QStringLiteral("0F9E.ml 0F9E.retired 0F9E.rid 0F9E.text 0F9E.tr rec-13.m4a rec-13.rid | "
                                              "ffffeeee1.caf ffffeeee2.caf"));
        // By the second call the backup is gone while the marker and the sidecars remain. The
        // order matters: the ".rid" is what leads to the backup, so if it went first, a retirement
        // cut off midway could no longer find what to delete.
        QCOMPARE(seen.at(1), QStringLiteral("0F9E.ml 0F9E.retired 0F9E.rid 0F9E.text 0F9E.tr rec-13.m4a rec-13.rid | "
                                            "ffffeeee2.caf"));
        QCOMPARE(seen.last(), QStringLiteral("rec-13.m4a rec-13.rid | ffffeeee2.caf"));
        QVERIFY(store.retiring().isEmpty());

        // A folder that takes no rename: nothing of the take goes, its backup included.
        std::unique_ptr<ImmutableGuard> frozen = std::make_unique<ImmutableGuard>(dir);
        if (!frozen->active)
            QSKIP("this file system has no immutable flag");
        // Only the queue folder is frozen, so the backup could still be deleted. It survives
        // because retire() goes no further once the rename has failed.
        QueueStore::retire(dir + "/rec-13.m4a", backups);
        frozen.reset();
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"rec-13.m4a", "rec-13.rid"}));
        QCOMPARE(QDir(backups).entryList(QDir::Files), QStringList{"ffffeeee2.caf"});
    }

    // The handed-out mark is a rename: the marked recording keeps its id, its sidecars (which keep
    // the unmarked name) and its listing; marking twice, or over a file of the marked name, moves
    // nothing; removing a marked recording takes its sidecars along.
    void handedOutMarkTravelsInTheName() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-abcdef12.m4a", 0);
        QVERIFY(QueueStore::writeSidecar(rec, "tr", "ja"));
        QVERIFY(!QueueStore::handedOut(rec));
        const QString marked = QueueStore::markHandedOut(rec);
        QCOMPARE(marked, dir + "/rec-abcdef12.handed.m4a");
        QVERIFY(!QFileInfo::exists(rec));
        QVERIFY(QueueStore::handedOut(marked));
        // Marking is idempotent: a marked path comes back unchanged and does not gain a second
        // ".handed".
        QCOMPARE(QueueStore::markHandedOut(marked), marked);
        QCOMPARE(QueueStore::recordId(marked), std::optional<QString>("abcdef12"));
        QCOMPARE(QueueStore::sidecar(marked, "tr"), dir + "/rec-abcdef12.tr");
        QVERIFY(QueueStore::writeSidecar(marked, "text", "字"));
        QCOMPARE(QueueStore::keptText(marked), std::optional<QString>("字"));
        // Asked about a sidecar, hasRecording() must also recognise the marked name. Otherwise the
        // sidecars of a handed-out recording would look like orphans.
        QVERIFY(QueueStore::hasRecording(dir + "/rec-abcdef12.tr"));
        QCOMPARE(names(store.files()), QStringList{"rec-abcdef12.handed.m4a"});
        // A UUID name and a sidecar id carry over too.
        const QString uuid = makeItem(dir, "0F9E.m4a", 0);
        QVERIFY(QueueStore::writeSidecar(uuid, "rid", "ffffeeee1"));
        // "0F9E.m4a" has no "rec-" prefix, so this id can come only from the ".rid", found from
        // the marked name.
        QCOMPARE(QueueStore::recordId(QueueStore::markHandedOut(uuid)), std::optional<QString>("ffffeeee1"));
        // Never over another file.
        const QString other = makeItem(dir, "rec-x1.m4a", 0, "mine");
        QVERIFY(writeBytes(dir + "/rec-x1.handed.m4a", "theirs"));
        // On a clash the unmarked path is returned, so the result of markHandedOut() is the path
        // at which the recording really is. A plain POSIX rename would have replaced the other
        // file.
        QCOMPARE(QueueStore::markHandedOut(other), other);
        QCOMPARE(readBytes(dir + "/rec-x1.handed.m4a"), QByteArray("theirs"));
        QueueStore::remove(marked);
        QVERIFY(!QFileInfo::exists(marked));
        QVERIFY(!QueueStore::hasRecording(dir + "/rec-abcdef12.tr"));
        for (const char* left : {"rec-abcdef12.tr", "rec-abcdef12.text"})
            QVERIFY2(!QFileInfo::exists(dir + "/" + left), left);
    }

    // A kept text that cannot be a dictation is not trusted.
    void keptTextIsTrustedOnlyWhenItCanBeADictation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("text") << QByteArray("你好 world") << true;
        QTest::newRow("longest") << QByteArray(QueueStore::kMaxTextCharacters, 'a') << true;
        // One emoji is a single code point but two UTF-16 units and four UTF-8 bytes. This row
        // passes only if the limit counts code points; counting bytes or QString's size() would
        // refuse it.
        QTest::newRow("longest in four-byte characters") << QString::fromUcs4(U"😀", 1).repeated(QueueStore::kMaxTextCharacters).toUtf8() << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blank") << QByteArray(" \n\t\u3000 ") << false;
        QTest::newRow("ideographic space") << QByteArray("\xe3\x80\x80") << false;
        QTest::newRow("not UTF-8") << QByteArray("ok \xff\xfe bad") << false;
        // These are the first two bytes of a three-byte character, as a write cut short would
        // leave them.
        QTest::newRow("cut in a character") << QByteArray("\xe4\xbd") << false;
        QTest::newRow("one past the longest") << QByteArray(QueueStore::kMaxTextCharacters + 1, 'a') << false;
        QTest::newRow("20 MB") << QByteArray(20 * 1024 * 1024, 'a') << false;
        // Tabs and line ends are a dictation's; no other control character is.
        QTest::newRow("tab, CR and LF inside") << QByteArray("一\t二\r\n三\n") << true;
        QTest::newRow("NUL bytes") << QByteArray(64, '\0') << false;
        // The explicit length is 6 bytes for the first two characters, 1 for the NUL and 3 for the
        // last character. Without it the array would end before the NUL and the text would be
        // accepted.
        QTest::newRow("one NUL inside") << QByteArray("去台\0北", 10) << false;
        QTest::newRow("escape sequence") << QByteArray("ok \x1b[2J") << false;
        QTest::newRow("bell") << QByteArray("ok\x07") << false;
        QTest::newRow("vertical tab") << QByteArray("a\x0b" "b") << false;
        QTest::newRow("unit separator") << QByteArray("a\x1f" "b") << false;
        QTest::newRow("DEL") << QByteArray("a\x7f" "b") << false;
        // U+0085 takes two bytes in UTF-8, so this control character shows up only after decoding.
        // The C1 range ends at U+009F, and the row for U+00A0 checks that the character right
        // after it is allowed.
        QTest::newRow("C1 next line") << QByteArray("a\xc2\x85" "b") << false;
        QTest::newRow("C1 control sequence introducer") << QByteArray("a\xc2\x9b" "2J") << false;
        QTest::newRow("no-break space after C1") << QByteArray("a\xc2\xa0" "b") << true;
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << true;
        QTest::newRow("emoji with joiner") << QByteArray("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb") << true;
    }
    void keptTextIsTrustedOnlyWhenItCanBeADictation() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, trusted);
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-12345678.m4a", 0);
        QVERIFY(writeBytes(QueueStore::sidecar(rec, "text"), bytes));
        // hasKeptText() answers whether the file is there, even when it is empty or unusable.
        // keptText() judges the content, so the two may disagree.
        QVERIFY(QueueStore::hasKeptText(rec));
        QCOMPARE(QueueStore::keptText(rec).has_value(), trusted);
        // An accepted text comes back byte for byte, including a line feed at the end, as in the
        // row with tab, CR and LF: it is not trimmed.
        if (trusted)
            QCOMPARE(QueueStore::keptText(rec)->toUtf8(), bytes);
    }

    void pruneByAge_data() {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<bool>("survives");
        // The limit is 7 * 86400 = 604800 seconds, and a recording must be strictly older to
        // expire: at 604800 it stays, at 604801 it goes. A date in the future is not expired.
        QTest::newRow("exactly 7 days") << qint64(604800) << false << true;
        QTest::newRow("a second older") << qint64(604801) << false << false;
        QTest::newRow("a second older, protected") << qint64(604801) << true << true;
        QTest::newRow("dated in the future") << qint64(-3600) << false << true;
        QTest::newRow("a year old") << qint64(365 * 86400) << false << false;
    }

    void pruneByAge() {
        QFETCH(qint64, age);
        QFETCH(bool, isProtected);
        QFETCH(bool, survives);
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString rec = makeItem(dir, "rec-a.m4a", age);
        makeItem(dir, "rec-a.rid", age);
        makeItem(dir, "rec-fresh.m4a", 0);
        // Protection goes by file name, not by path. A protected name that matches nothing in the
        // folder has no effect on the counts.
        QSet<QString> protect{"unrelated.m4a"};
        if (isProtected)
            protect << "rec-a.m4a";
        const QueueStore::PruneCounts c = store.prune(now, protect);
        QCOMPARE(QFileInfo::exists(rec), survives);
        // The first count is recordings expired by age, the second those deleted for exceeding the
        // limit of 20. With two recordings in the folder the second stays 0.
        QCOMPARE(c, (QueueStore::PruneCounts{survives ? 0 : 1, 0}));
        // Only the recording goes; its sidecar waits for the orphan sweep.
        QVERIFY(QFileInfo::exists(dir + "/rec-a.rid"));
        QVERIFY(QFileInfo::exists(dir + "/rec-fresh.m4a"));
    }

    // A take that leaves the queue unsent takes its crash backup along, found by the record id of
    // its ".rid" or its name: a backup left behind would be queued again at the next launch.
    // Backups of takes that stay, and files that are no backup of a pruned take, stay.
    void prunedTakesTakeTheirBackupsAlong() {
        const QString dir = freshDir();
        const QString backups = freshDir();
        QVERIFY(QDir().mkpath(backups));
        QueueStore store(dir);
        // This name has no "rec-" prefix, so its backup can be found only through the ".rid"
        // written on the next line. The recording after that has no sidecar and is matched by its
        // name.
        makeItem(dir, "old-by-rid.m4a", 8 * 86400);
        makeItem(dir, "old-by-rid.rid", 8 * 86400, "0123456789abcdef0123");
        makeItem(dir, "rec-aaaaaaaaaaaaaaaaaaaa.m4a", 8 * 86400);
        makeItem(dir, "rec-bbbbbbbbbbbbbbbbbbbb.m4a", 8 * 86400);  // protected: stays, and so does its backup
        for (int i = 0; i < 20; ++i)  // with the protected one, one beyond 20
            makeItem(dir, QStringLiteral("rec-%1cccccccccccccccccc.m4a").arg(i, 2, 10, QLatin1Char('0')), 1000 - i);
        QStringList kept{"bbbbbbbbbbbbbbbbbbbb.caf", "01cccccccccccccccccc.caf", "unrelated.caf"};
        for (const char* id : {"0123456789abcdef0123", "aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb",
                               "00cccccccccccccccccc", "01cccccccccccccccccc", "unrelated"})
            makeItem(backups, QStringLiteral("%1.caf").arg(QLatin1String(id)), 0);
        const QueueStore::PruneCounts c = store.prune(now, {"rec-bbbbbbbbbbbbbbbbbbbb.m4a"}, backups);
        // Two recordings expire by age. That leaves 21, the protected one and 20 recent ones,
        // which is one too many. The protected one is the oldest but is passed over, so "00c..."
        // at 1000 seconds goes and "01c..." at 999 stays.
        QCOMPARE(c, (QueueStore::PruneCounts{2, 1}));
        QVERIFY(!QFileInfo::exists(dir + "/rec-00cccccccccccccccccc.m4a"));
        kept.sort();
        QCOMPARE(QDir(backups).entryList(QDir::Files, QDir::Name), kept);
    }

    void pruneByCount_data() {
        QTest::addColumn<int>("items");
        QTest::addColumn<QList<int>>("protectedIdx");  // 0 = oldest
        QTest::addColumn<QList<int>>("deletedIdx");
        QTest::newRow("20 stay") << 20 << QList<int>{} << QList<int>{};
        QTest::newRow("25 unprotected") << 25 << QList<int>{} << QList<int>{0, 1, 2, 3, 4};
        // Protected recordings count towards the 20 but cannot be chosen. Here the excess is 25 -
        // 20 = 5 and the two oldest are passed over, so the next five, 2 to 6, go in their stead.
        QTest::newRow("25, two oldest protected") << 25 << QList<int>{0, 1} << QList<int>{2, 3, 4, 5, 6};
        QTest::newRow("22, protected inside the excess") << 22 << QList<int>{1} << QList<int>{0, 2};
        // The excess is 23 - 20 = 3, but just two recordings are unprotected. Both go, the
        // youngest included, and 21 remain: the limit gives way to protection.
        QTest::newRow("protected alone exceed 20")
            << 23 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}
            << QList<int>{21, 22};
    }

    void pruneByCount() {
        QFETCH(int, items);
        QFETCH(QList<int>, protectedIdx);
        QFETCH(QList<int>, deletedIdx);
        const QString dir = freshDir();
        QueueStore store(dir);
        QStringList all;
        QSet<QString> protect;
        for (int i = 0; i < items; ++i) {
            const QString name = QStringLiteral("rec-%1.m4a").arg(i, 2, 10, QLatin1Char('0'));
            // Ages are a minute apart: with 25 items, index 0 is 1500 seconds old and index 24 is
            // 60. All are far below seven days, so nothing here expires and the first count must
            // be 0.
            all << makeItem(dir, name, qint64(items - i) * 60);  // index 0 is the oldest
            if (protectedIdx.contains(i))
                protect << name;
        }
        const QueueStore::PruneCounts c = store.prune(now, protect);
        QCOMPARE(c, (QueueStore::PruneCounts{0, int(deletedIdx.size())}));
        // Passes when exactly one of the two holds: the file is there, or its index is in the list
        // of deletions. Survivors are thus checked along with the deleted ones.
        for (int i = 0; i < items; ++i)
            QVERIFY2(QFileInfo::exists(all[i]) != deletedIdx.contains(i), qPrintable(all[i]));
    }

    void pruneTakesExpiredFirstThenOverflowAndUnreadableDates() {
        const QString dir = freshDir();
        QueueStore store(dir);
        for (int i = 0; i < 3; ++i)
            makeItem(dir, QStringLiteral("old-%1.m4a").arg(i), 8 * 86400);
        for (int i = 0; i < 22; ++i)
            makeItem(dir, QStringLiteral("new-%1.m4a").arg(i, 2, 10, QLatin1Char('0')), 1000 - i);
        // The link has no readable date and is treated as distantly old, so it falls to the age
        // limit and not to the count limit.
        QVERIFY(QFile::link(dir + "/missing", dir + "/dangling.m4a"));
        // Old foreign entries are not the queue's to delete.
        for (const char* foreign : {"OLD.M4A", "old.txt", "old-0.rid"})
            makeItem(dir, foreign, 30 * 86400);
        QVERIFY(QDir(dir).mkdir("old-dir.m4a"));
        const QueueStore::PruneCounts c = store.prune(now, {});
        // Expired are the three old recordings and the link, which makes 4. Of the 22 left, 2 are
        // over the limit, so new-00 and new-01 go and new-02 becomes the oldest. If the count
        // limit were applied first, the split between the two numbers would differ.
        QCOMPARE(c, (QueueStore::PruneCounts{4, 2}));
        for (const char* foreign : {"OLD.M4A", "old.txt", "old-0.rid", "old-dir.m4a"})
            QVERIFY(QFileInfo::exists(dir + "/" + foreign));
        const QStringList left = names(store.files());
        QCOMPARE(left.size(), 20);
        QCOMPARE(left.first(), QStringLiteral("new-02.m4a"));
    }

    void pruneCountsOnlyDeletionsThatHappened() {
        const QString dir = freshDir();
        QueueStore store(dir);
        const QString stuckOld = makeItem(dir, "stuck-old.m4a", 9 * 86400);
        makeItem(dir, "old.m4a", 9 * 86400);
        for (int i = 0; i < 21; ++i)
            makeItem(dir, QStringLiteral("n-%1.m4a").arg(i, 2, 10, QLatin1Char('0')), 1000 - i);
        // A folder whose entries cannot be removed: nothing is deleted, nothing may be counted.
        {
            // The inner scope ends the freeze before the second half, which needs the folder to
            // accept deletions again. The folder holds 2 expired and 21 recent recordings, so both
            // limits have work to do and both must report 0.
            ImmutableGuard frozen(dir);
            if (!frozen.active)
                QSKIP("this file system has no immutable flag");
            QCOMPARE(store.prune(now, {}), QueueStore::PruneCounts{});
            QCOMPARE(store.files().size(), 23);
        }
        // One stuck file among deletable ones: the others go and are counted, the stuck one not.
        {
            // Here the flag is on one file, so that file cannot be deleted while its neighbours
            // can.
            ImmutableGuard stuck(stuckOld);
            QVERIFY(stuck.active);
            const QueueStore::PruneCounts c = store.prune(now, {});
            QCOMPARE(c.expired, 1);
            QVERIFY(QFileInfo::exists(stuckOld));
            QVERIFY(!QFileInfo::exists(dir + "/old.m4a"));
            // 22 remain, the stuck one first in line: its failed deletion still uses up one place
            // of the excess, so only one more recording goes, not a younger one in its stead.
            QCOMPARE(c.overflow, 1);
            // From 23 recordings one expired and one overflowed, which leaves 21, one above the
            // limit for as long as the stuck file cannot be deleted.
            QCOMPARE(store.files().size(), 21);
            QVERIFY(!QFileInfo::exists(dir + "/n-00.m4a"));
            QVERIFY(QFileInfo::exists(dir + "/n-01.m4a"));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included in this
// same file, after the class definition; without it the test class would not link.
SHUOJIAN_TEST_MAIN(QueueStoreTest)
#include "test_queue_store.moc"
