// This program registered for the user as the handler of its address scheme where the desktop has
// none: the entry (hidden from menus, naming this executable, marked as ours), the default in
// mimeapps.list where GLib's reader takes it, every other byte of the user's file kept, on every
// state the file may be in (a full disk, unreadable, too large, a FIFO, a link); "registered" only
// when GIO names this program. Then what it wrote is removed, and only that, once an installed
// entry takes the scheme or the program it names is gone. Then the real road: GIO, which knew no
// handler in this sandboxed home, takes the entry as the default after ensure(), and so does
// xdg-mime (what xdg-open asks); an installed entry then takes over.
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
#include <QTest>

#include <future>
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
        c.settleMs = 0;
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

    // "Registered" is GIO's word, not ours: where it names another entry after the write, or
    // none for as long as it may take to see the new files, ensure() says so.
    void registeredOnlyWhenGioNamesThisProgram_data() {
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("program");
        QTest::newRow("another entry") << "other.desktop" << "/bin/true";
        QTest::newRow("our id, another program") << kId << "/bin/true";
        QTest::newRow("none") << "" << "";
    }
    void registeredOnlyWhenGioNamesThisProgram() {
        QFETCH(QString, named);
        QFETCH(QString, program);
        QTemporaryDir root;
        SchemeRegistration::Config c = config(root.path());
        int asked = 0;
        c.defaultHandler = [&](const QString&) {
            return ++asked == 1 ? SchemeRegistration::Handler{} : SchemeRegistration::Handler{named, program};
        };
        c.settleMs = 200;
        SchemeRegistration r(c);
        const auto outcome = r.ensure();
        QVERIFY(!outcome.ok());
        QVERIFY2(outcome.error().message.contains(named.isEmpty() ? QStringLiteral("no handler") : named),
                 qPrintable(outcome.error().message));
        // While GIO names none it is asked again (its watch may not have told it yet); an answer
        // naming another is final.
        QVERIFY(named.isEmpty() ? asked > 2 : asked == 2);
    }

    // The user's mimeapps.list in each state it may be in. Where it cannot be read whole, or the
    // new content cannot be written whole, it keeps every byte and its mode, and ensure() says
    // why; otherwise only our line changes, its mode stays, and a link stays a link to the file
    // it named.
    void theUsersFileKeepsItsBytes_data() {
        QTest::addColumn<QByteArray>("road");
        for (const char* road : {"full disk, tmpfs", "full disk, injected", "mode 0200", "over 1 MiB", "a FIFO",
                                 "mode 0640", "a link to a file elsewhere, mode 0604"})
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
            c.disk = disk->calls();
        }
        QByteArray users = "[Default Applications]\r\ntext/html=firefox-esr.desktop\r\napplication/pdf=org.gnome.Evince.desktop\r\n"
                           "x-scheme-handler/mailto=thunderbird.desktop\r\n\r\n[Added Associations]\r\ntext/plain=gedit.desktop;\r\n";
        if (road == "over 1 MiB")
            users += "# " + QByteArray(SchemeRegistration::kMaxMimeapps, 'x') + "\n";
        const QString path = c.configFolder + QStringLiteral("/mimeapps.list");
        QString file = path;
        if (road.startsWith("a link")) {
            file = root.path() + QStringLiteral("/dotfiles/mimeapps.list");
            QVERIFY(QDir().mkpath(c.configFolder));
            QVERIFY(QFile::link(QStringLiteral("../dotfiles/mimeapps.list"), path));
        }
        int mode = 0644;
        if (road == "a FIFO") {
            QVERIFY(QDir().mkpath(c.configFolder));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            write(file, users);
            if (road.startsWith("mode ") || road.startsWith("a link"))
                mode = road.right(4).toInt(nullptr, 8);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        }
        if (disk)
            QVERIFY(disk->fill());

        SchemeRegistration r(c);
        auto running = std::async(std::launch::async, [&r] { return r.ensure(); });
        if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go before failing.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            QFAIL("ensure() blocked on the file");
        }
        const Result<SchemeRegistration::Outcome> outcome = running.get();

        const bool writes = road == "mode 0640" || road.startsWith("a link");
        if (road == "a FIFO") {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else {
            const QByteArray expected =
                writes ? "[Default Applications]\r\nx-scheme-handler/shuojian=" + kId.toUtf8() + "\r\n" + users.mid(24) : users;
            QCOMPARE(TestSupport::fileMode(file), mode);
            if (road == "mode 0200")
                QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);  // to compare the bytes
            QCOMPARE(readAll(file), expected);
        }
        if (road.startsWith("a link"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), QFileInfo(file).absoluteFilePath());
        QVERIFY2(outcome.ok() == writes, qPrintable(outcome.ok() ? QStringLiteral("registered") : outcome.error().describe()));
        if (writes) {
            QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        } else {
            // Why, for the log: the file and what stood in the way.
            const QString why = outcome.error().describe();
            QVERIFY2(why.contains(disk ? QString::number(ENOSPC) : path), qPrintable(why));
            if (disk)
                QCOMPARE(filesIn(c.configFolder).filter(QStringLiteral("mimeapps")), QStringList{QStringLiteral("mimeapps.list")});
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

SHUOJIAN_TEST_MAIN(TestSchemeRegistration)
#include "test_scheme_registration.moc"
