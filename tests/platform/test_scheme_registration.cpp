// This program registered for the user as the handler of its address scheme where the desktop has
// none: the entry (hidden from menus, naming this executable, marked as ours), the default in
// mimeapps.list where GLib's reader takes it, every other byte of the user's file kept, on every
// state the file may be in (a full disk, unreadable, read-only, too large, a FIFO, a link, a chain
// of links, a link to nothing); "registered" only when GIO names this program. Then what it wrote
// is removed, and only that, once an installed entry takes the scheme or the program it names is
// gone: the user's file comes back byte for byte. GIO is asked in a child process (this test
// program, started with the switch the program answers) with a deadline, so neither a sign-in
// nor a launch blocks on what GIO cannot read. Then the real road: GIO, which knew no handler in
// this sandboxed home, takes the entry as the default after ensure(), through a link too, and so
// does xdg-mime (what xdg-open asks); an installed entry then takes over.
// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include <glib.h>

#include "platform/desktop/SchemeRegistration.h"
#include "platform/foundation/EntryName.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <fcntl.h>
#include <future>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kMime = QStringLiteral("x-scheme-handler/shuojian");
const QString kId = QStringLiteral("test-url-handler.desktop");

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000))
        return QStringLiteral("(timed out)");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
// The default for the scheme as GLib's key-file reader (GIO's) takes it from mimeapps.list.
QString gkeyfileDefault(const QByteArray& mimeapps) {
    GKeyFile* kf = g_key_file_new();
    QString out = QStringLiteral("(does not parse)");
    if (g_key_file_load_from_data(kf, mimeapps.constData(), gsize(mimeapps.size()), G_KEY_FILE_NONE, nullptr)) {
        gchar* v = g_key_file_get_string(kf, "Default Applications", "x-scheme-handler/shuojian", nullptr);
        out = v ? QString::fromUtf8(v) : QString();
        g_free(v);
    }
    g_key_file_free(kf);
    return out;
}
// GIO's default for the scheme asked afresh in another process, as the browser asks it.
QString freshGioDefault() {
    return run(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("from gi.repository import Gio\n"
                                                     "d = Gio.AppInfo.get_default_for_uri_scheme('shuojian')\n"
                                                     "print(d.get_id() if d else '-', d.get_executable() if d else '-')\n")});
}
QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

// The processes whose parent is this one: a child killed but not reaped stays here as a zombie.
QList<pid_t> childrenOfThisProcess() {
    QList<pid_t> out;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toInt() == ::getpid())
            out << pid;
    }
    return out;
}

// Whether a process is gone (or only a zombie its new parent has still to reap).
bool processGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// The full disk of `disk` for the writes of mimeapps.list's temporary file alone, so that what
// fails is that file's write and not the entry's before it.
Paths::DiskCalls fullForMimeapps(const Paths::DiskCalls& full) {
    Paths::DiskCalls c;
    c.write = [full](int fd, const char* data, size_t size) -> ssize_t {
        char target[4096] = {};
        const ssize_t n =
            ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)).contains("/.mimeapps.list."))
            return full.write(fd, data, size);
        return ::write(fd, data, size);
    };
    return c;
}

// Lets whatever is blocked opening a FIFO for reading go: a writer comes and leaves at once.
void releaseReaders(const QString& fifo) {
    for (int i = 0; i < 50; ++i) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;  // no reader left
        ::close(fd);
        QThread::msleep(10);
    }
}
}  // namespace

class TestSchemeRegistration : public QObject {
    Q_OBJECT

    // A registration under `root` whose GIO stand-in reads what ensure() wrote with GLib's own key
    // file reader: the entry must exist and the default in mimeapps.list (through a link) name it.
    SchemeRegistration::Config config(const QString& root) {
        SchemeRegistration::Config c;
        c.scheme = QStringLiteral("shuojian");
        c.desktopId = kId;
        c.program = QStringLiteral("/opt/my build/shuojian");
        c.applicationsFolder = root + QStringLiteral("/data/applications");
        c.configFolder = root + QStringLiteral("/config");
        const QString entry = c.applicationsFolder + QLatin1Char('/') + kId;
        const QString mimeapps = c.configFolder + QStringLiteral("/mimeapps.list");
        const QString program = c.program;
        c.defaultHandler = [entry, mimeapps, program](const QString&) -> SchemeRegistration::Handler {
            const QString canonical = QFileInfo(mimeapps).canonicalFilePath();
            if (QFileInfo::exists(entry) && !canonical.isEmpty() && QFileInfo(canonical).isFile() &&
                gkeyfileDefault(readAll(canonical)) == kId)
                return {kId, program};
            return {};
        };
        c.handlers = [](const QString&) { return QStringList(); };
        return c;
    }

private slots:
    void initTestCase() {
        // GIO reads the data folders once: only the system's and one standing for an installed
        // copy of ours (empty until a test installs an entry there).
        QVERIFY(QDir().mkpath(installedFolder()));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(QFileInfo(installedFolder()).path()) + ":/usr/share");
        qunsetenv("XDG_CURRENT_DESKTOP");
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications")));
    }

    static QString installedFolder() { return TestSupport::sandboxRoot() + QStringLiteral("/installed/applications"); }

    void defaultGoesWhereGioReadsIt_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray line = "x-scheme-handler/shuojian=" + kId.toUtf8();
        QTest::newRow("no file") << QByteArray() << "[Default Applications]\n" + line + '\n';
        QTest::newRow("other groups only")
            << QByteArray("[Added Associations]\ntext/plain=ed.desktop;\n")
            << "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + line + '\n';
        QTest::newRow("no final newline")
            << QByteArray("[Added Associations]\ntext/plain=ed.desktop;")
            << "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + line + '\n';
        QTest::newRow("the group, other keys")
            << QByteArray("# mine\n[Default Applications]\nx-scheme-handler/https=browser.desktop\n\n[Added Associations]\na/b=c;\n")
            << "# mine\n[Default Applications]\n" + line + "\nx-scheme-handler/https=browser.desktop\n\n[Added Associations]\na/b=c;\n";
        QTest::newRow("a dead default replaced")
            << QByteArray("[Default Applications]\nx-scheme-handler/shuojian=gone.desktop\ntext/html=b.desktop")
            << "[Default Applications]\n" + line + "\ntext/html=b.desktop";
        QTest::newRow("the same key in another group stays")
            << QByteArray("[Added Associations]\nx-scheme-handler/shuojian=other.desktop;\n")
            << "[Added Associations]\nx-scheme-handler/shuojian=other.desktop;\n\n[Default Applications]\n" + line + '\n';
        QTest::newRow("the key written with spaces")
            << QByteArray("[Default Applications]\ntext/html=b.desktop\n  x-scheme-handler/shuojian \t=  gone.desktop\nc/d=e.desktop\n")
            << "[Default Applications]\ntext/html=b.desktop\n" + line + "\nc/d=e.desktop\n";
        QTest::newRow("a second group holds the key")
            << QByteArray("[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\na/b=c;\n\n"
                          "[Default Applications]\nx-scheme-handler/shuojian=gone.desktop\n")
            << "[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\na/b=c;\n\n[Default Applications]\n" + line +
                   '\n';
        QTest::newRow("the key twice: the last counts")
            << QByteArray("[Default Applications]\nx-scheme-handler/shuojian=gone.desktop\n[Default Applications]  \n"
                          "x-scheme-handler/shuojian = other-gone.desktop\n")
            << "[Default Applications]\nx-scheme-handler/shuojian=gone.desktop\n[Default Applications]  \n" + line + '\n';
        QTest::newRow("CRLF lines")
            << QByteArray("[Default Applications]\r\ntext/html=b.desktop\r\n")
            << "[Default Applications]\r\n" + line + "\r\ntext/html=b.desktop\r\n";
        QTest::newRow("ours already, as a list") << "[Default Applications]\n" + line + ";\n" << "[Default Applications]\n" + line + ";\n";
    }
    void defaultGoesWhereGioReadsIt() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        const QByteArray got = SchemeRegistration::withDefault(before, kMime, kId);
        QCOMPARE(got, after);
        QCOMPARE(gkeyfileDefault(got).remove(QLatin1Char(';')), kId);
    }

    void removesOnlyOurLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray head = "# mine\n[Default Applications]\ntext/html=b.desktop\n";
        const QByteArray tail = "\n[Added Associations]\nx-scheme-handler/shuojian=" + kId.toUtf8() + ";\n";
        QTest::newRow("ours") << head + "x-scheme-handler/shuojian=" + kId.toUtf8() + "\n" + tail << head + tail;
        QTest::newRow("ours with spaces, CRLF") << "[Default Applications]\r\n x-scheme-handler/shuojian = " + kId.toUtf8() + ";\r\na=b\r\n"
                                                << QByteArray("[Default Applications]\r\na=b\r\n");
        QTest::newRow("ours, the last line") << "[Default Applications]\nx-scheme-handler/shuojian=" + kId.toUtf8()
                                             << QByteArray("[Default Applications]\n");
        QTest::newRow("another program's") << head + "x-scheme-handler/shuojian=other.desktop\n" + tail
                                           << head + "x-scheme-handler/shuojian=other.desktop\n" + tail;
        QTest::newRow("none") << head + tail << head + tail;
    }
    void removesOnlyOurLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QCOMPARE(SchemeRegistration::withoutDefault(before, kMime, kId), after);
    }

    void registersOnlyWhereNothingTakesTheScheme() {
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        bool other = true;
        const auto gio = c.defaultHandler;
        c.defaultHandler = [&](const QString& s) {
            return other ? SchemeRegistration::Handler{QStringLiteral("other.desktop"), QStringLiteral("/bin/true")} : gio(s);
        };
        SchemeRegistration r(c);

        // A handler exists: nothing is written.
        auto outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::present);
        QVERIFY(!QFileInfo::exists(r.entryPath()));
        QVERIFY(!QFileInfo::exists(r.mimeappsPath()));

        // None: the entry and the default (a new file readable by all, as mimeapps.list usually is).
        other = false;
        outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(TestSupport::fileMode(r.mimeappsPath()), 0644);
        write(r.mimeappsPath(), "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
        outcome = r.ensure();
        QVERIFY2(outcome.ok(), qPrintable(outcome.ok() ? QString() : outcome.error().describe()));
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        const QByteArray entry = readAll(r.entryPath());
        QVERIFY2(entry.contains("\nExec=\"/opt/my build/shuojian\" %u\n"), entry.constData());
        QVERIFY(entry.contains("\nTryExec=/opt/my build/shuojian\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/shuojian;\n"));
        QVERIFY(entry.contains("\nNoDisplay=true\n"));
        QVERIFY(entry.contains("\nX-Shuojian-Own-Entry=true\n"));
        QVERIFY(entry.contains("\n" + EntryName::lines().toUtf8()));
        QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\n"));
        QCOMPARE(readAll(r.mimeappsPath()), QByteArray("[Default Applications]\nx-scheme-handler/shuojian=test-url-handler.desktop\n"
                                                       "x-scheme-handler/https=browser.desktop\n"));
    }

    // "Registered" is GIO's word, not ours: where it names another entry after the write, or none,
    // or gives no answer, ensure() says so. Where it gives no answer before, nothing is written: a
    // handler may be there that it could not name.
    void registeredOnlyWhenGioNamesThisProgram_data() {
        QTest::addColumn<bool>("answersFirst");
        QTest::addColumn<bool>("answersAfter");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("said");
        QTest::newRow("another entry") << true << true << "other.desktop" << "/bin/true" << "other.desktop";
        QTest::newRow("our id, another program") << true << true << kId << "/bin/true" << kId;
        QTest::newRow("none") << true << true << "" << "" << "no handler";
        QTest::newRow("no answer after the write") << true << false << "" << "" << "no answer";
        QTest::newRow("no answer before") << false << true << "" << "" << "no answer";
    }
    void registeredOnlyWhenGioNamesThisProgram() {
        QFETCH(bool, answersFirst);
        QFETCH(bool, answersAfter);
        QFETCH(QString, named);
        QFETCH(QString, program);
        QFETCH(QString, said);
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        int asked = 0;
        c.defaultHandler = [&](const QString&) -> Result<SchemeRegistration::Handler> {
            const bool answers = ++asked == 1 ? answersFirst : answersAfter;
            if (!answers)
                return Error(ErrorDomain::posix, ETIMEDOUT, QStringLiteral("GIO gave no answer"));
            return asked == 1 ? SchemeRegistration::Handler{} : SchemeRegistration::Handler{named, program};
        };
        SchemeRegistration r(c);
        const auto outcome = r.ensure();
        QVERIFY(!outcome.ok());
        QVERIFY2(outcome.error().message.contains(said), qPrintable(outcome.error().message));
        // A fresh GIO's answer is final: asked once before the write and once after.
        QCOMPARE(asked, answersFirst ? 2 : 1);
        QCOMPARE(QFileInfo::exists(r.entryPath()), answersFirst);
        QCOMPARE(QFileInfo::exists(r.mimeappsPath()), answersFirst);
    }

    // The user's mimeapps.list in each state it may be in. Where it cannot be read whole, may not
    // be replaced (read-only, a link to nothing), or the new content cannot be written whole, it
    // keeps every byte and its mode, and ensure() says why; otherwise only our line changes, its
    // mode stays, and a link (or a chain of them) stays a link to the file it named.
    void theUsersFileKeepsItsBytes_data() {
        QTest::addColumn<QByteArray>("road");
        for (const char* road :
             {"full disk, tmpfs", "full disk, injected", "mode 0200", "mode 0400", "over 1 MiB", "a FIFO",
              "a link to nothing", "mode 0640", "a link to a file elsewhere, mode 0604", "a chain of links, mode 0644"})
            QTest::newRow(road) << QByteArray(road);
    }
    void theUsersFileKeepsItsBytes() {
        QFETCH(QByteArray, road);
        if (road == "mode 0200")
            SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        std::optional<FullDisk> disk;
        if (road.startsWith("full disk")) {
            disk.emplace(road.endsWith("tmpfs") ? QByteArray("tmpfs") : QByteArray("injected"), c.configFolder);
            if (!disk->whyNot().isEmpty())
                QSKIP(qPrintable(disk->whyNot()));
            c.disk = road.endsWith("tmpfs") ? disk->calls() : fullForMimeapps(disk->calls());
        }
        QByteArray users = "[Default Applications]\r\ntext/html=firefox-esr.desktop\r\napplication/pdf=org.gnome.Evince.desktop\r\n"
                           "x-scheme-handler/mailto=thunderbird.desktop\r\n\r\n[Added Associations]\r\ntext/plain=gedit.desktop;\r\n";
        if (road == "over 1 MiB")
            users += "# " + QByteArray(SchemeRegistration::kMaxMimeapps, 'x') + "\n";
        const QString path = c.configFolder + QStringLiteral("/mimeapps.list");
        QString file = path;
        const QString dotfiles = root.path() + QStringLiteral("/dotfiles");
        if (road.startsWith("a link") || road.startsWith("a chain")) {
            file = dotfiles + QStringLiteral("/mimeapps.list");
            QVERIFY(QDir().mkpath(c.configFolder));
            if (road.startsWith("a chain")) {
                // mimeapps.list -> ../links/mimeapps.list -> ../dotfiles/mimeapps.list
                QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/links")));
                QVERIFY(QFile::link(QStringLiteral("../dotfiles/mimeapps.list"),
                                    root.path() + QStringLiteral("/links/mimeapps.list")));
                QVERIFY(QFile::link(QStringLiteral("../links/mimeapps.list"), path));
            } else {
                QVERIFY(QFile::link(QStringLiteral("../dotfiles/mimeapps.list"), path));
            }
        }
        int mode = 0644;
        if (road == "a FIFO") {
            QVERIFY(QDir().mkpath(c.configFolder));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (road != "a link to nothing") {
            write(file, users);
            if (road.startsWith("mode ") || road.contains(", mode "))
                mode = road.right(4).toInt(nullptr, 8);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        }
        if (disk)
            QVERIFY(disk->fill());

        SchemeRegistration r(c);
        auto running = std::async(std::launch::async, [&r] { return r.ensure(); });
        if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            releaseReaders(path);  // let the blocked open go before failing
            QFAIL("ensure() blocked on the file");
        }
        const Result<SchemeRegistration::Outcome> outcome = running.get();

        const bool writes = road == "mode 0640" || road.startsWith("a link to a file") || road.startsWith("a chain");
        if (road == "a FIFO") {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else if (road == "a link to nothing") {
            // The link still leads nowhere: no file, not even its folder, was made there.
            QCOMPARE(QFileInfo(path).symLinkTarget(), file);
            QVERIFY(!QFileInfo::exists(dotfiles));
        } else {
            const QByteArray expected =
                writes ? "[Default Applications]\r\nx-scheme-handler/shuojian=" + kId.toUtf8() + "\r\n" + users.mid(24) : users;
            QCOMPARE(TestSupport::fileMode(file), mode);
            if (road == "mode 0200")
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);  // to compare the bytes
            QCOMPARE(readAll(file), expected);
        }
        if (road.startsWith("a link to a file"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(file).absoluteFilePath());
        if (road.startsWith("a chain")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), root.path() + QStringLiteral("/links/mimeapps.list"));
            QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
        }
        QVERIFY2(outcome.ok() == writes, qPrintable(outcome.ok() ? QStringLiteral("registered") : outcome.error().describe()));
        if (writes) {
            QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
            return;
        }
        // Why, for the log: the file and what stood in the way.
        const QString why = outcome.error().describe();
        QVERIFY2(why.contains(path), qPrintable(why));
        const QMap<QByteArray, QString> reasons{{"mode 0400", QStringLiteral("read-only (mode 0400)")},
                                                {"a FIFO", QStringLiteral("not a regular file")},
                                                {"a link to nothing", QStringLiteral("which is not there")},
                                                {"over 1 MiB", QStringLiteral("larger than 1048576 bytes")}};
        if (reasons.contains(road))
            QVERIFY2(why.contains(reasons[road]), qPrintable(why));
        if (disk) {
            // The failure came at mimeapps.list's own write, the entry's having gone through.
            QVERIFY2(why.contains(QString::number(ENOSPC)), qPrintable(why));
            QVERIFY(QFileInfo::exists(r.entryPath()));
            QCOMPARE(filesIn(c.configFolder).filter(QStringLiteral("mimeapps")),
                     QStringList{QStringLiteral("mimeapps.list")});
        } else {
            // Nothing is written for a file that is left as it is.
            QVERIFY(!QFileInfo::exists(r.entryPath()));
        }
    }

    // Launch: what this program wrote goes once an installed entry takes the scheme or the program
    // its entry names is gone; an entry of ours naming a program that is there and alone in taking
    // the scheme stays, and so does anything not marked as ours.
    void tidiesOnlyWhatItWrote_data() {
        QTest::addColumn<QString>("entryKind");  // ours, legacy, users
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours, program gone") << "ours" << "/gone/shuojian" << false << true;
        QTest::newRow("ours, installed entry") << "ours" << "/bin/true" << true << true;
        QTest::newRow("ours, alone and there") << "ours" << "/bin/true" << false << false;
        QTest::newRow("an older version's, program gone") << "legacy" << "/gone/shuojian" << false << true;
        QTest::newRow("an older version's, installed entry") << "legacy" << "/bin/true" << true << true;
        QTest::newRow("the user's own, program gone") << "users" << "/gone/shuojian" << false << false;
    }
    void tidiesOnlyWhatItWrote() {
        QFETCH(QString, entryKind);
        QFETCH(QString, named);
        QFETCH(bool, installed);
        QFETCH(bool, removed);
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        c.handlers = [&](const QString&) {
            QStringList ids{kId};
            if (installed)
                ids << QStringLiteral("com.example.installed.desktop");
            return ids;
        };
        SchemeRegistration r(c);
        QByteArray entry = r.entryContentsFor(named, entryKind == QLatin1String("legacy"));
        if (entryKind == QLatin1String("users"))
            entry.replace("X-Shuojian-Own-Entry=true\n", "");
        write(r.entryPath(), entry);
        const QByteArray users = "[Default Applications]\ntext/html=firefox-esr.desktop\n";
        const QByteArray ours = "x-scheme-handler/shuojian=" + kId.toUtf8() + "\n";
        const QByteArray tail = "\n[Added Associations]\ntext/plain=gedit.desktop;\n";
        write(r.mimeappsPath(), users + ours + tail);
        QCOMPARE(::chmod(QFile::encodeName(r.mimeappsPath()).constData(), 0640), 0);

        const SchemeRegistration::Tidied t = r.tidy();
        QVERIFY(!t.problem);
        QCOMPARE(t.entry, removed);
        QCOMPARE(t.line, removed);
        QCOMPARE(QFileInfo::exists(r.entryPath()), !removed);
        QCOMPARE(readAll(r.mimeappsPath()), removed ? users + tail : users + ours + tail);
        QCOMPARE(TestSupport::fileMode(r.mimeappsPath()), 0640);
        if (removed)
            QCOMPARE(t.programGone, !installed);
    }

    // Our line outlives our entry (an earlier launch could remove the entry but not edit the
    // file): it goes at the next launch; a file that cannot be read then is no news.
    void tidiesALineLeftAlone() {
        QTemporaryDir root;
        SchemeRegistration r(config(root.path()));
        write(r.mimeappsPath(), "[Default Applications]\nx-scheme-handler/shuojian=" + kId.toUtf8() + "\na=b\n");
        SchemeRegistration::Tidied t = r.tidy();
        QVERIFY(t.line && !t.entry && !t.problem);
        QCOMPARE(readAll(r.mimeappsPath()), QByteArray("[Default Applications]\na=b\n"));
        QVERIFY(QFile::remove(r.mimeappsPath()));
        QCOMPARE(::mkfifo(QFile::encodeName(r.mimeappsPath()).constData(), 0600), 0);
        t = r.tidy();
        QVERIFY(!t.line && !t.entry && !t.problem);
    }

    // Sign-in, then the tidy once an installed entry takes the scheme: the user's file as it was,
    // byte for byte, whether the registration added a group of its own (taken back whole, with the
    // newline and the blank line it put before it), put its line under the user's heading at the
    // end, or made the file (which goes). A group the user had stays, and so does one the user
    // wrote into, or wrote after, since.
    void tidyGivesTheFileBack_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("userAddsAfter");  // appended by the user after the sign-in
        QTest::addColumn<QByteArray>("expected");       // after the tidy; "(none)": no file
        const QByteArray added = "[Added Associations]\na/b=c;\n";
        QTest::newRow("no file") << false << QByteArray() << QByteArray() << QByteArray("(none)");
        QTest::newRow("an empty file") << true << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("other groups only") << true << added << QByteArray() << added;
        QTest::newRow("no final newline") << true << added.chopped(1) << QByteArray() << added.chopped(1);
        QTest::newRow("a blank line last") << true << added + "\n" << QByteArray() << added + "\n";
        QTest::newRow("CRLF, a comment last")
            << true << QByteArray("# mine\r\n[Added Associations]\r\na/b=c;\r\n# end") << QByteArray()
            << QByteArray("# mine\r\n[Added Associations]\r\na/b=c;\r\n# end");
        QTest::newRow("the user's group, other keys")
            << true << QByteArray("[Default Applications]\ntext/html=b.desktop\n") << QByteArray()
            << QByteArray("[Default Applications]\ntext/html=b.desktop\n");
        QTest::newRow("the user's empty group last") << true << added + "[Default Applications]\n"
                                                     << QByteArray() << added + "[Default Applications]\n";
        QTest::newRow("the user's heading ends the file")
            << true << QByteArray("[Default Applications]") << QByteArray() << QByteArray("[Default Applications]");
        QTest::newRow("the user wrote into our group") << true << added << QByteArray("text/html=b.desktop\n")
                                                       << added + "\n[Default Applications]\ntext/html=b.desktop\n";
        QTest::newRow("the user added a group after ours")
            << true << added << QByteArray("\n[Removed Associations]\nx/y=z;\n")
            << added + "\n[Default Applications]\n\n[Removed Associations]\nx/y=z;\n";
        QTest::newRow("no file, the user wrote into it") << false << QByteArray() << QByteArray("text/html=b.desktop\n")
                                                         << QByteArray("[Default Applications]\ntext/html=b.desktop\n");
    }
    void tidyGivesTheFileBack() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, userAddsAfter);
        QFETCH(QByteArray, expected);
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        c.program = QFileInfo(QStringLiteral("/bin/true")).canonicalFilePath();
        const auto gio = config(root.path()).defaultHandler;
        c.defaultHandler = [gio, program = c.program](const QString& s) -> Result<SchemeRegistration::Handler> {
            SchemeRegistration::Handler h = gio(s).value();
            if (!h.id.isEmpty())
                h.program = program;
            return h;
        };
        bool installed = false;
        c.handlers = [&](const QString&) {
            return installed ? QStringList{kId, QStringLiteral("com.example.installed.desktop")} : QStringList{kId};
        };
        SchemeRegistration r(c);
        if (exists)
            write(r.mimeappsPath(), before);
        const auto outcome = r.ensure();
        QVERIFY2(outcome.ok(), qPrintable(outcome.ok() ? QString() : outcome.error().describe()));
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        QVERIFY(readAll(r.mimeappsPath()) != before);
        if (!userAddsAfter.isEmpty()) {
            QFile f(r.mimeappsPath());
            QVERIFY(f.open(QIODevice::Append));
            f.write(userAddsAfter);
        }

        installed = true;
        const SchemeRegistration::Tidied t = r.tidy();
        QVERIFY2(!t.problem, qPrintable(t.problem ? t.problem->describe() : QString()));
        QVERIFY(t.entry && t.line);
        QVERIFY(!QFileInfo::exists(r.entryPath()));
        if (expected == "(none)") {
            QVERIFY2(!QFileInfo::exists(r.mimeappsPath()), readAll(r.mimeappsPath()).constData());
        } else {
            QCOMPARE(readAll(r.mimeappsPath()), expected);
            QCOMPARE(TestSupport::fileMode(r.mimeappsPath()), 0644);
        }
    }

    // A program asked for its output in a child with a deadline: its output and status; killed
    // with whatever it started and reaped when the deadline passes, it writes too much, or a stop
    // is asked for; and no descriptor of this process but its output reaches it.
    void askingAChild() {
        using namespace std::chrono_literals;
        const QString sh = QStringLiteral("/bin/sh");
        DeadlineChild::Limits limits;
        limits.deadline = 10s;
        Result<QByteArray> out =
            DeadlineChild::output(sh, {QStringLiteral("-c"), QStringLiteral("printf 'a\\0b'")}, limits);
        QVERIFY(out.ok());
        QCOMPARE(out.value(), QByteArray("a\0b", 3));
        out = DeadlineChild::output(sh, {QStringLiteral("-c"), QStringLiteral("echo partial; exit 3")}, limits);
        QVERIFY(!out.ok());
        QVERIFY2(out.error().message.contains(QStringLiteral("status 3")), qPrintable(out.error().message));
        out = DeadlineChild::output(QStringLiteral("/nonexistent/program"), {}, limits);
        QVERIFY(!out.ok());
        QCOMPARE(out.error().code, ENOENT);

        // Only 0, 1 and 2 are open in the child, though this process holds one without O_CLOEXEC.
        const int leaky = ::open("/dev/null", O_RDONLY);
        QVERIFY(leaky > 2);
        out = DeadlineChild::output(sh, {QStringLiteral("-c"), QStringLiteral("cd /proc/self/fd && echo *")}, limits);
        ::close(leaky);
        QVERIFY(out.ok());
        // The shell's own descriptor for the folder read may show; nothing of ours may.
        const QStringList fds = QString::fromLatin1(out.value()).trimmed().split(QLatin1Char(' '));
        QVERIFY2(fds.mid(0, 3) == (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}),
                 out.value().constData());
        QVERIFY2(!fds.contains(QString::number(leaky)), out.value().constData());

        // Past the deadline: the child and the sleep it started are killed, the child reaped.
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        limits.deadline = 300ms;
        out = DeadlineChild::output(
            sh, {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(pidFile)}, limits);
        QVERIFY(!out.ok());
        QCOMPARE(out.error().code, ETIMEDOUT);
        QVERIFY(childrenOfThisProcess().isEmpty());
        const pid_t grandchild = pid_t(readAll(pidFile).trimmed().toInt());
        QVERIFY(grandchild > 0);
        QVERIFY(TestSupport::waitUntil([&] { return processGone(grandchild); }, 5000));

        // Too much output; a stop asked for.
        limits.deadline = 10s;
        limits.maxOutput = 1000;
        out = DeadlineChild::output(QStringLiteral("/usr/bin/yes"), {}, limits);
        QVERIFY(!out.ok());
        QCOMPARE(out.error().code, EFBIG);
        std::stop_source stop;
        stop.request_stop();
        limits.stop = stop.get_token();
        out = DeadlineChild::output(sh, {QStringLiteral("-c"), QStringLiteral("sleep 60")}, limits);
        QVERIFY(!out.ok());
        QCOMPARE(out.error().code, ECANCELED);
        QVERIFY(childrenOfThisProcess().isEmpty());
    }

    // GIO itself, in this sandboxed home, on the roads where its answer in this process was stale
    // or never came: mimeapps.list behind a link or a chain of links (GIO's folder watch never
    // sees the edit), a FIFO there (GLib's read blocks, at a sign-in and at a launch that tidies),
    // a link to nothing, a read-only file.
    void gioInAChild_data() {
        QTest::addColumn<QByteArray>("road");
        for (const char* road : {"one link", "a chain of links", "a link to nothing", "mode 0400", "a FIFO at sign-in",
                                 "a FIFO at launch"})
            QTest::newRow(road) << QByteArray(road);
    }
    void gioInAChild() {
        using namespace std::chrono_literals;
        QFETCH(QByteArray, road);
        QCOMPARE(freshGioDefault(), QStringLiteral("- -"));
        const QString program = QFileInfo(QStringLiteral("/bin/true")).canonicalFilePath();
        SchemeRegistration::Config c;
        c.scheme = QStringLiteral("shuojian");
        c.desktopId = kId;
        c.program = program;
        if (road.contains("FIFO"))
            c.answerLimits.deadline = 1000ms;
        SchemeRegistration r(c);
        const QString path = r.mimeappsPath();
        const QString dotfiles = TestSupport::sandboxRoot() + QStringLiteral("/dotfiles");
        const QString file = dotfiles + QStringLiteral("/mimeapps.list");
        const QByteArray users = "[Added Associations]\ntext/plain=gedit.desktop;\n";
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (road.contains("link")) {
            QString to = file;
            if (road == "a chain of links") {
                to = TestSupport::sandboxRoot() + QStringLiteral("/links/mimeapps.list");
                QVERIFY(QDir().mkpath(QFileInfo(to).path()));
                QVERIFY(QFile::link(file, to));
            }
            QVERIFY(QFile::link(to, path));
            if (road != "a link to nothing")
                write(file, users);
        } else if (road == "mode 0400") {
            write(path, users);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0400), 0);
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        if (road == "a FIFO at launch")
            write(r.entryPath(), r.entryContents());

        auto running = std::async(std::launch::async, [&r, road] {
            if (road == "a FIFO at launch") {
                const SchemeRegistration::Tidied t = r.tidy();
                // Undecided, as an error: the launch says why nothing was removed.
                return t.undecided && t.problem && !t.entry && !t.line
                           ? Result<SchemeRegistration::Outcome>(*t.problem)
                           : Result<SchemeRegistration::Outcome>(SchemeRegistration::Outcome::present);
            }
            return r.ensure();
        });
        if (running.wait_for(10s) != std::future_status::ready) {
            releaseReaders(path);
            QFAIL("blocked on mimeapps.list");
        }
        const Result<SchemeRegistration::Outcome> outcome = running.get();
        QVERIFY(childrenOfThisProcess().isEmpty());

        if (road == "one link" || road == "a chain of links") {
            QVERIFY2(outcome.ok(), qPrintable(outcome.ok() ? QString() : outcome.error().describe()));
            QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
            QCOMPARE(readAll(file), SchemeRegistration::withDefault(users, kMime, kId));
            QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(freshGioDefault(), kId + QLatin1Char(' ') + program);
            return;
        }
        QVERIFY(!outcome.ok());
        const QString why = outcome.error().message;
        if (road == "a FIFO at launch") {
            // Whether another program takes the scheme is not known: ours stays, and the log says why.
            QVERIFY2(why == QStringLiteral("GIO did not answer within 1000 ms"), qPrintable(why));
            QVERIFY(QFileInfo::exists(r.entryPath()));
        } else {
            QString expected = QStringLiteral("is not a regular file");
            if (road == "a link to nothing")
                expected = QStringLiteral("is a link to ") + file + QStringLiteral(", which is not there");
            else if (road == "mode 0400")
                expected = QStringLiteral("is read-only (mode 0400)");
            QVERIFY2(why == path + QLatin1Char(' ') + expected + QStringLiteral(", so it is left as it is"),
                     qPrintable(why));
            QVERIFY(!QFileInfo::exists(r.entryPath()));
        }
        if (road.contains("FIFO")) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else if (road == "mode 0400") {
            QCOMPARE(readAll(path), users);
            QCOMPARE(TestSupport::fileMode(path), 0400);
        } else {
            QVERIFY(!QFileInfo::exists(dotfiles));
        }
        if (!road.contains("FIFO"))  // where GIO would block as the child did
            QCOMPARE(freshGioDefault(), QStringLiteral("- -"));
    }

    // Each test leaves this home as it found it.
    void cleanup() {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list");
        releaseReaders(config);
        QFile::remove(config);
        QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/") + kId);
        QDir(TestSupport::sandboxRoot() + QStringLiteral("/dotfiles")).removeRecursively();
        QDir(TestSupport::sandboxRoot() + QStringLiteral("/links")).removeRecursively();
    }

    // A file the user made read-only keeps our line at the tidy too, and the log says why.
    void tidyLeavesAReadOnlyFile() {
        QTemporaryDir root;
        SchemeRegistration r(config(root.path()));
        write(r.entryPath(), r.entryContentsFor(QStringLiteral("/gone/shuojian"), false));
        const QByteArray users = "[Default Applications]\nx-scheme-handler/shuojian=" + kId.toUtf8() + "\na=b\n";
        write(r.mimeappsPath(), users);
        QCOMPARE(::chmod(QFile::encodeName(r.mimeappsPath()).constData(), 0444), 0);
        const SchemeRegistration::Tidied t = r.tidy();
        QVERIFY(!t.line && t.problem);
        QVERIFY2(t.problem->message.contains(QStringLiteral("read-only (mode 0444)")), qPrintable(t.problem->message));
        QCOMPARE(readAll(r.mimeappsPath()), users);
        QCOMPARE(TestSupport::fileMode(r.mimeappsPath()), 0444);
    }

    void unwritableFolderIsAnError() {
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        write(root.path() + QStringLiteral("/file"), "x");
        c.applicationsFolder = root.path() + QStringLiteral("/file/applications");
        SchemeRegistration r(c);
        const auto outcome = r.ensure();
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().domain, ErrorDomain::posix);
    }

    // The desktop's own answer, before and after: GIO (in this process, then afresh in another, as
    // the browser asks it) and xdg-mime, over a file whose second [Default Applications] group
    // holds a dead default written with spaces. Then an installed entry comes: at the next launch
    // ours goes, and the installed one is the handler.
    void theDesktopTakesTheRegistration() {
        const QString scheme = QStringLiteral("shuojian");
        QVERIFY2(!SchemeRegistration::desktopHasHandler(scheme), "a handler is registered before the test");
        const QString program = QFileInfo(QStringLiteral("/bin/true")).canonicalFilePath();
        SchemeRegistration::Config c;
        c.scheme = scheme;
        c.desktopId = kId;
        c.program = program;
        SchemeRegistration r(c);
        const QByteArray before = "[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\na/b=c;\n\n"
                                  "[Default Applications]\n x-scheme-handler/shuojian = gone.desktop\n";
        write(r.mimeappsPath(), before);
        const auto outcome = r.ensure();
        QVERIFY2(outcome.ok(), qPrintable(outcome.ok() ? QString() : outcome.error().describe()));
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        QVERIFY(r.entryPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/")));
        QCOMPARE(readAll(r.mimeappsPath()), SchemeRegistration::withDefault(before, kMime, kId));
        QCOMPARE(freshGioDefault(), kId + QLatin1Char(' ') + program);
        QCOMPARE(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), kMime}), kId);
        const auto again = r.ensure();
        QVERIFY(again.ok());
        QCOMPARE(again.value(), SchemeRegistration::Outcome::present);

        // Alone in taking the scheme, with its program there: it stays.
        SchemeRegistration::Tidied t = r.tidy();
        QVERIFY(!t.entry && !t.line && !t.problem);

        // Installed.
        const QString installed = installedFolder() + QStringLiteral("/com.example.installed.desktop");
        write(installed, "[Desktop Entry]\nType=Application\nName=Installed\nExec=" + program.toUtf8() +
                             " %u\nMimeType=x-scheme-handler/shuojian;\n");
        // As the install does.
        QCOMPARE(QProcess::execute(QStringLiteral("update-desktop-database"), {installedFolder()}), 0);
        QVERIFY(TestSupport::waitUntil(
            [&] { return SchemeRegistration::desktopHandlers(scheme).contains(QStringLiteral("com.example.installed.desktop")); },
            10000));
        t = r.tidy();
        QVERIFY(t.entry && t.line && !t.problem && !t.programGone);
        QVERIFY(!QFileInfo::exists(r.entryPath()));
        // Our line (over the dead default it replaced) is gone; the rest as the user had it.
        QCOMPARE(readAll(r.mimeappsPath()), before.left(before.indexOf(" x-scheme")));
        QCOMPARE(freshGioDefault(), QStringLiteral("com.example.installed.desktop ") + program);
        QVERIFY(QFile::remove(installed));
        QVERIFY(QFile::remove(installedFolder() + QStringLiteral("/mimeinfo.cache")));
    }
};

int main(int argc, char** argv) {
    // The child that answers for GIO is this program, as it is the program itself in use.
    if (const std::optional<int> answered = SchemeRegistration::answerIfAsked(argc, argv))
        return *answered;
    TestSupport::sandbox();
    QCoreApplication app(argc, argv);
    TestSchemeRegistration tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_scheme_registration.moc"
