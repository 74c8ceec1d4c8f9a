// The autostart entry: the Exec line survives the desktop's own parsing for awkward program paths,
// the file is written whole or not at all (a full disk) and removed, it carries the installed
// entry's names and icon, an entry the user switched off or whose program cannot be run reads as
// off, and at launch an entry naming a program that is gone follows this one, only the program
// changing in the user's file.
// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include <gio/gdesktopappinfo.h>

#include "platform/loginitem/AutostartEntry.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>


namespace {
// The argument vector GLib would start from the file's Exec line.
QStringList launchedArgs(const QString& desktopFile) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.toUtf8().constData());
    if (!info)
        return {QStringLiteral("<unparsable>")};
    const char* line = g_app_info_get_commandline(G_APP_INFO(info));
    QStringList out;
    gchar** argv = nullptr;
    if (line && g_shell_parse_argv(line, nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a; ++a)
            out << QString::fromUtf8(*a);
        g_strfreev(argv);
    }
    g_object_unref(info);
    return out;
}

// The TryExec value GLib reads from the file, empty when there is none.
QString tryExecOf(const QString& desktopFile) {
    GKeyFile* kf = g_key_file_new();
    QString out;
    if (g_key_file_load_from_file(kf, QFile::encodeName(desktopFile).constData(), G_KEY_FILE_NONE, nullptr)) {
        gchar* t = g_key_file_get_string(kf, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TRY_EXEC, nullptr);
        out = QString::fromUtf8(t);
        g_free(t);
    }
    g_key_file_free(kf);
    return out;
}

// A program that is there and runs.
QString trueProgram() { return QFileInfo(QStringLiteral("/bin/true")).canonicalFilePath(); }

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
}  // namespace

class TestLoginItem : public QObject {
    Q_OBJECT

private slots:
    void execLineSurvivesTheDesktopsParsing_data() {
        QTest::addColumn<QString>("relative");
        // Folders below a temporary one (the desktop only starts programs that exist).
        QTest::newRow("plain") << "bin/shuojian";
        QTest::newRow("space") << "My Apps/shuojian";
        QTest::newRow("quotes and backslash") << "a\"b\\c'd/shuojian";
        QTest::newRow("shell characters") << "$HOME;`id`&|<>*?#()~/shuojian";
        QTest::newRow("non-ascii") << "說箋 程式/shuojian";
    }
    void execLineSurvivesTheDesktopsParsing() {
        QFETCH(QString, relative);
        QTemporaryDir dir, programs;
        const QString program = programs.filePath(relative);
        QDir().mkpath(QFileInfo(program).path());
        writeFile(program, "#!/bin/sh\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AutostartEntry entry(QStringLiteral("com.example.test"), program, dir.path());
        QVERIFY(entry.enable().ok());
        QCOMPARE(entry.state(), LoginItem::State::enabled);
        QCOMPARE(launchedArgs(entry.filePath()), (QStringList{program, QStringLiteral("--autostart")}));
        // Once the program is gone (uninstalled), the desktop skips the entry.
        QCOMPARE(tryExecOf(entry.filePath()), program);
    }

    void percentSignsAreDoubled() {
        // "%" starts a field code on an Exec line; a literal one is written twice.
        QCOMPARE(AutostartEntry::execLine({QStringLiteral("/opt/100%u/shuojian")}), QStringLiteral("/opt/100%%u/shuojian"));
        QCOMPARE(AutostartEntry::execLine({QStringLiteral("/opt/a b%/x")}), QStringLiteral("\"/opt/a b%%/x\""));
    }

    void refusesWhatAnExecLineCannotCarry() {
        QCOMPARE(AutostartEntry::execLine({QStringLiteral("/a\nb")}), QString());
        QTemporaryDir dir;
        for (const QString& program : {QStringLiteral("/opt/a\nExec=/bin/evil"), QStringLiteral("relative/shuojian")}) {
            AutostartEntry entry(QStringLiteral("com.example.test"), program, dir.path());
            QVERIFY(!entry.enable().ok());
            QVERIFY(!QFile::exists(entry.filePath()));
        }
    }

    void enableThenDisable() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("autostart"));  // made on demand
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram(), folder);
        QCOMPARE(entry.state(), LoginItem::State::notRegistered);
        QVERIFY(entry.disable().ok());  // nothing to remove is fine
        QVERIFY(entry.enable().ok());
        QCOMPARE(entry.filePath(), folder + QStringLiteral("/com.example.test.desktop"));
        QVERIFY(entry.isEnabled());
        QVERIFY(entry.enable().ok());  // again: still one valid file
        QVERIFY(entry.isEnabled());
        QVERIFY(entry.disable().ok());
        QVERIFY(!QFile::exists(entry.filePath()));
        QCOMPARE(entry.state(), LoginItem::State::notRegistered);
    }

    void anEntrySwitchedOffReadsAsOff_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("state");
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=x\nExec=" + trueProgram().toUtf8() + " --autostart\n";
        QTest::newRow("ours") << head << int(LoginItem::State::enabled);
        QTest::newRow("hidden") << head + "Hidden=true\n" << int(LoginItem::State::disabled);
        QTest::newRow("hidden false") << head + "Hidden=false\n" << int(LoginItem::State::enabled);
        QTest::newRow("desktop switch off") << head + "X-GNOME-Autostart-enabled=false\n" << int(LoginItem::State::disabled);
        QTest::newRow("key in another group") << head + "[Desktop Action x]\nHidden=true\n" << int(LoginItem::State::enabled);
        QTest::newRow("not an entry") << QByteArray("garbage\n") << int(LoginItem::State::disabled);
        QTest::newRow("empty") << QByteArray() << int(LoginItem::State::disabled);
        // Nothing would start at login.
        QTest::newRow("program gone") << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=/gone/build/shuojian --autostart\n")
                                      << int(LoginItem::State::disabled);
        QTest::newRow("program not executable")
            << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=@plain@ --autostart\n") << int(LoginItem::State::disabled);
        QTest::newRow("TryExec gone") << head + "TryExec=/gone/shuojian\n" << int(LoginItem::State::disabled);
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\nName=x\n") << int(LoginItem::State::disabled);
        QTest::newRow("a program on PATH") << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=true --autostart\n")
                                           << int(LoginItem::State::enabled);
    }
    void anEntrySwitchedOffReadsAsOff() {
        QFETCH(QByteArray, file);
        QFETCH(int, state);
        QTemporaryDir dir;
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram(), dir.path());
        const QString plain = dir.filePath(QStringLiteral("plain"));  // a file without execute permission
        writeFile(plain, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        writeFile(entry.filePath(), QByteArray(file).replace("@plain@", QFile::encodeName(plain)));
        QCOMPARE(int(entry.state()), state);
        if (state == int(LoginItem::State::disabled)) {
            // Switching it on again is the user's explicit wish: the entry is written anew.
            QVERIFY(entry.enable().ok());
            QCOMPARE(entry.state(), LoginItem::State::enabled);
        }
    }

    // Switching on over a full disk: an error, and no entry (nor a short one over an old one).
    void fullDiskLeavesNoEmptyEntry_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("old");
        for (const char* kind : {"tmpfs", "injected"}) {
            QTest::addRow("%s", kind) << QByteArray(kind) << false;
            QTest::addRow("%s, an old entry", kind) << QByteArray(kind) << true;
        }
    }
    void fullDiskLeavesNoEmptyEntry() {
        QFETCH(QByteArray, kind);
        QFETCH(bool, old);
        QTemporaryDir dir;
        FullDisk disk(kind, dir.filePath(QStringLiteral("autostart")));
        if (!disk.whyNot().isEmpty())
            QSKIP(qPrintable(disk.whyNot()));
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram(), disk.folder(), disk.calls());
        const QByteArray before = "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/old/shuojian --autostart\nHidden=true\n";
        if (old)
            writeFile(entry.filePath(), before);
        QVERIFY(disk.fill());
        const Status s = entry.enable();
        QVERIFY(!s.ok());
        QCOMPARE(s.error().code, qint64(ENOSPC));
        QCOMPARE(QFileInfo::exists(entry.filePath()), old);
        if (old)
            QCOMPARE(readAll(entry.filePath()), before);
        QCOMPARE(entry.state(), old ? LoginItem::State::disabled : LoginItem::State::notRegistered);
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("com.example.test")),
                 old ? QStringList{QStringLiteral("com.example.test.desktop")} : QStringList());
        disk.free();
        QVERIFY(entry.enable().ok());
        QVERIFY(entry.isEnabled());
    }

    // The entry is named as the installed entry is (the same Name lines, so every interface
    // language shows the installed entry's name) and has its icon.
    void carriesTheInstalledEntrysNamesAndIcon() {
        QFile installed(TestSupport::sourceDir() + QStringLiteral("/resources/desktop/shuojian.desktop.in"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QStringList want;
        for (const QByteArray& line : installed.readAll().split('\n')) {
            if (line.startsWith('[') && line != "[Desktop Entry]")
                break;
            if (line.startsWith("Name") || line.startsWith("Icon="))
                want << QString::fromUtf8(line);
        }
        QVERIFY(want.size() >= 3);
        QTemporaryDir dir;
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram(), dir.path());
        QStringList got;
        for (const QByteArray& line : entry.contents().split('\n'))
            if (line.startsWith("Name") || line.startsWith("Icon="))
                got << QString::fromUtf8(line);
        want.sort();
        got.sort();
        QCOMPARE(got, want);
    }

    // At launch: an entry that is on and names a program that is gone names this one (the user's
    // "on" kept), and only its program changes: the first word of Exec, TryExec where it named the
    // same program (added after Exec where there was none), every other byte as it was. One naming
    // another copy that is there, one switched off, or none, stay as they are.
    void followsThisProgramWhereTheOldIsGone_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("followed");  // the program reported, empty: left alone
        QTest::addColumn<QByteArray>("after");  // @exec@ and @try@: this program in Exec and TryExec
        QTest::addColumn<QStringList>("args");  // the words after the program
        const QStringList autostart{QStringLiteral("--autostart")};
        const QByteArray gone = "[Desktop Entry]\nType=Application\nName=x\nExec=\"/home/u/src/build dir/shuojian\" --autostart\n";
        QTest::newRow("on, program gone") << gone << "/home/u/src/build dir/shuojian"
                                          << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=@exec@ --autostart\nTryExec=@try@\n")
                                          << autostart;
        const QByteArray userAfter = "# started late, not on GNOME\n[Desktop Entry]\nType=Application\nName=x\nName[de]=y\n"
                                     "Exec = @exec@ --autostart --verbose\nTryExec=@try@\nNotShowIn=GNOME;\n"
                                     "X-GNOME-Autostart-Delay=10\nX-GNOME-Autostart-enabled=true\n\n"
                                     "[Desktop Action x]\nExec=/gone/old build/shuojian --contact\nTryExec=/gone/old build/shuojian\n";
        QTest::newRow("the user's keys, comments and other groups kept")
            << QByteArray(userAfter)
                   .replace("@exec@", "'/gone/old build/shuojian'")
                   .replace("TryExec=@try@", "TryExec=/gone/old build/shuojian")
            << "/gone/old build/shuojian" << userAfter << QStringList{QStringLiteral("--autostart"), QStringLiteral("--verbose")};
        QTest::newRow("CRLF: TryExec added after Exec with its line end")
            << QByteArray("[Desktop Entry]\r\nExec=/gone/shuojian --autostart\r\nType=Application\r\nName=x\r\n") << "/gone/shuojian"
            << QByteArray("[Desktop Entry]\r\nExec=@exec@ --autostart\r\nTryExec=@try@\r\nType=Application\r\nName=x\r\n") << autostart;
        QTest::newRow("CRLF, no final line end")
            << QByteArray("[Desktop Entry]\r\nType=Application\r\nName=x\r\nExec=/gone/shuojian --autostart") << "/gone/shuojian"
            << QByteArray("[Desktop Entry]\r\nType=Application\r\nName=x\r\nExec=@exec@ --autostart\r\nTryExec=@try@") << autostart;
        QTest::newRow("escaped quotes in the old program")
            << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=\"/gone/say \\\\\"hi\\\\\"/shuojian\" --autostart\n")
            << "/gone/say \"hi\"/shuojian"
            << QByteArray("[Desktop Entry]\nType=Application\nName=x\nExec=@exec@ --autostart\nTryExec=@try@\n") << autostart;
        QTest::newRow("TryExec naming another program stays")
            << "[Desktop Entry]\nType=Application\nName=x\nExec=/gone/shuojian --autostart\nTryExec=" + trueProgram().toUtf8() + "\n"
            << "/gone/shuojian"
            << "[Desktop Entry]\nType=Application\nName=x\nExec=@exec@ --autostart\nTryExec=" + trueProgram().toUtf8() + "\n" << autostart;
        QTest::newRow("on, another copy that is there")
            << "[Desktop Entry]\nType=Application\nName=x\nExec=" + trueProgram().toUtf8() + " --autostart\n" << "" << QByteArray()
            << QStringList();
        QTest::newRow("switched off, program gone") << gone + "Hidden=true\n" << "" << QByteArray() << QStringList();
        QTest::newRow("desktop switch off, program gone") << gone + "X-GNOME-Autostart-enabled=false\n" << "" << QByteArray() << QStringList();
        QTest::newRow("not an entry") << QByteArray("garbage\n") << "" << QByteArray() << QStringList();
        QTest::newRow("none") << QByteArray() << "" << QByteArray() << QStringList();
    }
    void followsThisProgramWhereTheOldIsGone() {
        QFETCH(QByteArray, file);
        QFETCH(QString, followed);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, args);
        QTemporaryDir dir, programs;
        const QString program = programs.filePath(QStringLiteral("My Apps/shuojian"));
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(trueProgram(), program));
        AutostartEntry entry(QStringLiteral("com.example.test"), program, dir.path());
        const QFileDevice::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (!file.isEmpty()) {
            writeFile(entry.filePath(), file);
            QVERIFY(QFile::setPermissions(entry.filePath(), mode));
        }
        const Result<QString> r = entry.followThisProgram();
        QVERIFY(r.ok());
        QCOMPARE(r.value(), followed);
        if (!followed.isEmpty()) {
            const QByteArray quoted = "\"" + program.toUtf8() + "\"";
            QCOMPARE(readAll(entry.filePath()), QByteArray(after).replace("@exec@", quoted).replace("@try@", program.toUtf8()));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(entry.filePath()).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0644));
            QCOMPARE(entry.state(), LoginItem::State::enabled);
            QCOMPARE(launchedArgs(entry.filePath()), QStringList{program} + args);
            QCOMPARE(entry.followThisProgram().value(), QString());  // once
        } else {
            QCOMPARE(QFileInfo::exists(entry.filePath()), !file.isEmpty());
            if (!file.isEmpty())
                QCOMPARE(readAll(entry.filePath()), file);
        }
    }

    void unwritableFolderIsAnError() {
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram(), dir.filePath(QStringLiteral("autostart")));
        const Status s = entry.enable();
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() == 0)
            QSKIP("root writes anywhere");
        QVERIFY(!s.ok());
        QCOMPARE(entry.state(), LoginItem::State::notRegistered);
    }

    void defaultFolderIsTheUsersAutostart() {
        AutostartEntry entry(QStringLiteral("com.example.test"), trueProgram());
        QCOMPARE(entry.filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/com.example.test.desktop"));
    }
};

SHUOJIAN_TEST_MAIN(TestLoginItem)
#include "test_login_item.moc"
