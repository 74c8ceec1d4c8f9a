// `cmake --install` of this build into scratch prefixes, as a user installs to any prefix: the
// desktop entry names the program where this install put it (quoted as the Desktop Entry rules ask
// where the path has a space), desktop-file-validate accepts it, GIO accepts it as the
// shuojian: handler, and the install's refresh of the desktop database registered it for tools
// that read the database (xdg-mime); the icon in every size and scalable, under the entry's name.
// A staged install (DESTDIR, as packages are built) names the final paths and refreshes nothing.
#include "tests/support/TestSupport.h"

#include <QTest>

namespace {
const QString kId = QStringLiteral("com.quillfen.saytype.mac.desktop");

struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(3000);
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The value of key in the entry's [Desktop Entry] group.
QString entryValue(const QString& entry, const QString& key) {
    bool inMain = false;
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inMain = line == QLatin1String("[Desktop Entry]");
        else if (inMain && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

// The desktop as a fresh user of that prefix has it: its data folder the only one, nothing of
// the user's own.
QProcessEnvironment desktopOf(const QString& share) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString user = TestSupport::sandboxRoot() + QStringLiteral("/install-user");
    QDir().mkpath(user + QStringLiteral("/data"));
    QDir().mkpath(user + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), share);
    env.insert(QStringLiteral("XDG_DATA_HOME"), user + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), user + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), user + QStringLiteral("/none"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}
}  // namespace

class TestInstall : public QObject {
    Q_OBJECT
    const QString build_ = qEnvironmentVariable("SHUOJIAN_BUILD_DIR");

private slots:
    void installsToAnyPrefix_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("exec");  // the Exec value's program, as the entry writes it
        QTest::newRow("plain") << QStringLiteral("apps") << QStringLiteral("%1");
        QTest::newRow("with a space, quoted") << QStringLiteral("my apps") << QStringLiteral("\"%1\"");
    }
    void installsToAnyPrefix() {
        QFETCH(QString, folder);
        QFETCH(QString, exec);
        const QString prefix = TestSupport::sandboxRoot() + QLatin1Char('/') + folder;
        const Run install = run(QStringLiteral("cmake"), {QStringLiteral("--install"), build_, QStringLiteral("--prefix"), prefix});
        QVERIFY2(install.status == 0, qPrintable(install.out + install.err));
        QVERIFY2(install.out.contains(QStringLiteral("Refreshed the desktop database: ") + prefix + QStringLiteral("/share/applications")),
                 qPrintable(install.out + install.err));

        const QString program = prefix + QStringLiteral("/bin/shuojian");
        QVERIFY(QFileInfo(program).isExecutable());
        const QString entryPath = prefix + QStringLiteral("/share/applications/") + kId;
        const QString entry = readText(entryPath);
        QVERIFY(!entry.isEmpty());
        QCOMPARE(entryValue(entry, QStringLiteral("Exec")), exec.arg(program) + QStringLiteral(" %u"));
        QCOMPARE(entryValue(entry, QStringLiteral("TryExec")), program);
        QVERIFY(entry.contains(QStringLiteral("Exec=") + exec.arg(program) + QStringLiteral(" --contact\n")));
        QCOMPARE(entryValue(entry, QStringLiteral("StartupWMClass")), QStringLiteral("ShuojianMac"));
        QCOMPARE(entryValue(entry, QStringLiteral("Icon")), QStringLiteral("shuojian"));

        // desktop-file-validate: no error, no warning.
        const Run validate = run(QStringLiteral("desktop-file-validate"), {entryPath});
        QVERIFY2(validate.status == 0 && validate.out.isEmpty() && validate.err.isEmpty(), qPrintable(validate.out + validate.err));

        // The icon, under the entry's name, in the usual sizes and scalable.
        for (int n : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const QString icon = prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/shuojian.png").arg(n);
            QImage image(icon);
            QVERIFY2(!image.isNull(), qPrintable(icon));
            QCOMPARE(image.size(), QSize(n, n));
        }
        QVERIFY(readText(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/shuojian.svg")).contains(QLatin1String("<svg")));

        // GIO takes the entry (its TryExec and Exec name a program that is there) as the handler,
        // and would start that program (the command line as it splits it).
        const QProcessEnvironment env = desktopOf(prefix + QStringLiteral("/share"));
        const Run gio = run(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral("-c"),
                             QStringLiteral("from gi.repository import Gio, GLib\n"
                                            "a = Gio.DesktopAppInfo.new('%1')\n"
                                            "d = Gio.AppInfo.get_default_for_uri_scheme('shuojian')\n"
                                            "print(d.get_id() if d else '-')\n"
                                            "print(GLib.shell_parse_argv(a.get_commandline())[1][0] if a else '-')\n")
                                 .arg(kId)},
                            env);
        QCOMPARE(gio.out.trimmed(), kId + QLatin1Char('\n') + program);
        // The install's refresh: the database lists the handler for what reads only it.
        QVERIFY(readText(prefix + QStringLiteral("/share/applications/mimeinfo.cache"))
                    .contains(QStringLiteral("x-scheme-handler/shuojian=") + kId));
        // xdg-utils split the data folders at spaces: asked only where there is none.
        if (!prefix.contains(QLatin1Char(' '))) {
            const Run mime = run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                              QStringLiteral("x-scheme-handler/shuojian")}, env);
            QCOMPARE(mime.out.trimmed(), kId);
        }
    }

    // A package's staged install: the entry names the final paths; nothing is refreshed there.
    void stagedInstallNamesTheFinalPaths() {
        const QString stage = TestSupport::sandboxRoot() + QStringLiteral("/stage");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), stage);
        const Run install = run(QStringLiteral("cmake"), {QStringLiteral("--install"), build_, QStringLiteral("--prefix"), QStringLiteral("/usr")}, env);
        QVERIFY2(install.status == 0, qPrintable(install.out + install.err));
        const QString entryPath = stage + QStringLiteral("/usr/share/applications/") + kId;
        const QString entry = readText(entryPath);
        QCOMPARE(entryValue(entry, QStringLiteral("Exec")), QStringLiteral("/usr/bin/shuojian %u"));
        QCOMPARE(entryValue(entry, QStringLiteral("TryExec")), QStringLiteral("/usr/bin/shuojian"));
        QVERIFY(!QFileInfo::exists(stage + QStringLiteral("/usr/share/applications/mimeinfo.cache")));
        const Run validate = run(QStringLiteral("desktop-file-validate"), {entryPath});
        QVERIFY2(validate.status == 0 && validate.out.isEmpty() && validate.err.isEmpty(), qPrintable(validate.out + validate.err));
    }
};

SHUOJIAN_TEST_MAIN(TestInstall)
#include "test_install.moc"
