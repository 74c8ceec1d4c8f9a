// The autostart entry: the Exec line survives the desktop's own parsing for awkward program paths,
// the file is written and removed, and an entry the user switched off reads as off.
// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include <gio/gdesktopappinfo.h>

#include "platform/loginitem/AutostartEntry.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
        AutostartEntry entry(QStringLiteral("com.example.test"), program, QStringLiteral("說箋"), dir.path());
        QVERIFY(entry.enable().ok());
        QCOMPARE(entry.state(), LoginItem::State::enabled);
        QCOMPARE(launchedArgs(entry.filePath()), (QStringList{program, QStringLiteral("--autostart")}));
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
            AutostartEntry entry(QStringLiteral("com.example.test"), program, QStringLiteral("x"), dir.path());
            QVERIFY(!entry.enable().ok());
            QVERIFY(!QFile::exists(entry.filePath()));
        }
    }

    void enableThenDisable() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("autostart"));  // made on demand
        AutostartEntry entry(QStringLiteral("com.example.test"), QStringLiteral("/usr/bin/shuojian"), QStringLiteral("說箋"), folder);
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
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/shuojian --autostart\n";
        QTest::newRow("ours") << head << int(LoginItem::State::enabled);
        QTest::newRow("hidden") << head + "Hidden=true\n" << int(LoginItem::State::disabled);
        QTest::newRow("hidden false") << head + "Hidden=false\n" << int(LoginItem::State::enabled);
        QTest::newRow("desktop switch off") << head + "X-GNOME-Autostart-enabled=false\n" << int(LoginItem::State::disabled);
        QTest::newRow("key in another group") << head + "[Desktop Action x]\nHidden=true\n" << int(LoginItem::State::enabled);
        QTest::newRow("not an entry") << QByteArray("garbage\n") << int(LoginItem::State::disabled);
        QTest::newRow("empty") << QByteArray() << int(LoginItem::State::disabled);
    }
    void anEntrySwitchedOffReadsAsOff() {
        QFETCH(QByteArray, file);
        QFETCH(int, state);
        QTemporaryDir dir;
        AutostartEntry entry(QStringLiteral("com.example.test"), QStringLiteral("/usr/bin/shuojian"), QStringLiteral("x"), dir.path());
        writeFile(entry.filePath(), file);
        QCOMPARE(int(entry.state()), state);
        if (state == int(LoginItem::State::disabled)) {
            // Switching it on again is the user's explicit wish: the entry is written anew.
            QVERIFY(entry.enable().ok());
            QCOMPARE(entry.state(), LoginItem::State::enabled);
        }
    }

    void unwritableFolderIsAnError() {
        QTemporaryDir dir;
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        AutostartEntry entry(QStringLiteral("com.example.test"), QStringLiteral("/usr/bin/shuojian"), QStringLiteral("x"),
                             dir.filePath(QStringLiteral("autostart")));
        const Status s = entry.enable();
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (::geteuid() == 0)
            QSKIP("root writes anywhere");
        QVERIFY(!s.ok());
        QCOMPARE(entry.state(), LoginItem::State::notRegistered);
    }

    void defaultFolderIsTheUsersAutostart() {
        AutostartEntry entry(QStringLiteral("com.example.test"), QStringLiteral("/usr/bin/shuojian"), QStringLiteral("x"));
        QCOMPARE(entry.filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/com.example.test.desktop"));
    }
};

SHUOJIAN_TEST_MAIN(TestLoginItem)
#include "test_login_item.moc"
