// This program registered for the user as the handler of its address scheme where the desktop has
// none: the entry (hidden from menus, naming this executable, quoted where the path needs it), the
// default in mimeapps.list with every other line kept, nothing written where a handler exists, our
// own entry renewed when the program it names is gone. Then the real road: GIO, which knew no
// handler in this sandboxed home, takes the entry as the default after ensure(), and so does
// xdg-mime (what xdg-open asks).
#include "platform/desktop/SchemeRegistration.h"
#include "tests/support/TestSupport.h"

#include <QTest>

namespace {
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
}  // namespace

class TestSchemeRegistration : public QObject {
    Q_OBJECT

    SchemeRegistration::Config config(const QString& root, bool* handler) {
        SchemeRegistration::Config c;
        c.scheme = QStringLiteral("shuojian");
        c.desktopId = QStringLiteral("test-url-handler.desktop");
        c.program = QStringLiteral("/opt/my build/shuojian");
        c.name = QStringLiteral("Shuojian");
        c.icon = QStringLiteral("shuojian");
        c.applicationsFolder = root + QStringLiteral("/data/applications");
        c.configFolder = root + QStringLiteral("/config");
        c.hasHandler = [handler](const QString& scheme) { return scheme == QLatin1String("shuojian") && *handler; };
        return c;
    }

private slots:
    void initTestCase() {
        // GIO reads the data folders once: only the system's, no installed copy of ours.
        qputenv("XDG_DATA_DIRS", "/usr/share");
        qunsetenv("XDG_CURRENT_DESKTOP");
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications")));
    }

    void defaultGoesIntoMimeapps_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray line = "x-scheme-handler/shuojian=ours.desktop";
        QTest::newRow("no file") << QByteArray() << "[Default Applications]\n" + line + '\n';
        QTest::newRow("other groups only")
            << QByteArray("[Added Associations]\ntext/plain=ed.desktop;\n")
            << "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + line + '\n';
        QTest::newRow("the group, other keys")
            << QByteArray("# mine\n[Default Applications]\nx-scheme-handler/https=browser.desktop\n\n[Added Associations]\na/b=c;\n")
            << "# mine\n[Default Applications]\n" + line + "\nx-scheme-handler/https=browser.desktop\n\n[Added Associations]\na/b=c;\n";
        QTest::newRow("a dead default replaced")
            << QByteArray("[Default Applications]\nx-scheme-handler/shuojian=gone.desktop\ntext/html=b.desktop")
            << "[Default Applications]\n" + line + "\ntext/html=b.desktop\n";
        QTest::newRow("the same key in another group stays")
            << QByteArray("[Added Associations]\nx-scheme-handler/shuojian=other.desktop;\n")
            << "[Added Associations]\nx-scheme-handler/shuojian=other.desktop;\n\n[Default Applications]\n" + line + '\n';
    }
    void defaultGoesIntoMimeapps() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QCOMPARE(SchemeRegistration::withDefault(before, QStringLiteral("x-scheme-handler/shuojian"), QStringLiteral("ours.desktop")),
                 after);
    }

    void registersOnlyWhereNothingTakesTheScheme() {
        QTemporaryDir root;
        bool handler = true;
        SchemeRegistration r(config(root.path(), &handler));

        // A handler exists: nothing is written.
        auto outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::present);
        QVERIFY(!QFileInfo::exists(r.entryPath()));
        QVERIFY(!QFileInfo::exists(r.mimeappsPath()));

        // None: the entry and the default.
        handler = false;
        write(r.mimeappsPath(), "[Default Applications]\nx-scheme-handler/https=browser.desktop\n");
        outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        const QByteArray entry = readAll(r.entryPath());
        QVERIFY2(entry.contains("\nExec=\"/opt/my build/shuojian\" %u\n"), entry.constData());
        QVERIFY(entry.contains("\nTryExec=/opt/my build/shuojian\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/shuojian;\n"));
        QVERIFY(entry.contains("\nNoDisplay=true\n"));
        QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\n"));
        QCOMPARE(readAll(r.mimeappsPath()), QByteArray("[Default Applications]\nx-scheme-handler/shuojian=test-url-handler.desktop\n"
                                                       "x-scheme-handler/https=browser.desktop\n"));

        // Ours now answers: nothing more is written.
        handler = true;
        QVERIFY(QFile::remove(r.mimeappsPath()));
        outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::present);
        QVERIFY(!QFileInfo::exists(r.mimeappsPath()));
    }

    // Our entry naming an executable that is gone (a build folder deleted) names this one again,
    // handler or not; one naming another copy that is there is left to it.
    void renewsOurEntryWhenItsProgramIsGone() {
        QTemporaryDir root;
        bool handler = true;
        SchemeRegistration r(config(root.path(), &handler));
        write(r.entryPath(), "[Desktop Entry]\nType=Application\nExec=/gone/shuojian %u\nTryExec=/gone/shuojian\n");
        auto outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::refreshed);
        QVERIFY(readAll(r.entryPath()).contains("\nTryExec=/opt/my build/shuojian\n"));
        QVERIFY(!QFileInfo::exists(r.mimeappsPath()));

        const QByteArray another = "[Desktop Entry]\nType=Application\nExec=/bin/true %u\nTryExec=/bin/true\n";
        write(r.entryPath(), another);
        outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::present);
        QCOMPARE(readAll(r.entryPath()), another);
    }

    void unwritableFolderIsAnError() {
        QTemporaryDir root;
        bool handler = false;
        SchemeRegistration::Config c = config(root.path(), &handler);
        write(root.path() + QStringLiteral("/file"), "x");
        c.applicationsFolder = root.path() + QStringLiteral("/file/applications");
        SchemeRegistration r(c);
        const auto outcome = r.ensure();
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error().domain, ErrorDomain::posix);
    }

    // The desktop's own answer, before and after: GIO (in this process, then afresh in another, as
    // the browser asks it) and xdg-mime.
    void theDesktopTakesTheRegistration() {
        const QString scheme = QStringLiteral("shuojian");
        QVERIFY2(!SchemeRegistration::desktopHasHandler(scheme), "a handler is registered before the test");
        const QString program = QFileInfo(QStringLiteral("/bin/true")).canonicalFilePath();
        SchemeRegistration r({scheme, QStringLiteral("test-url-handler.desktop"), program, QStringLiteral("Shuojian"),
                              QStringLiteral("shuojian"), {}, {}, {}});
        const auto outcome = r.ensure();
        QVERIFY(outcome.ok());
        QCOMPARE(outcome.value(), SchemeRegistration::Outcome::registered);
        QVERIFY(r.entryPath().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/")));
        QCOMPARE(run(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("from gi.repository import Gio\n"
                                                           "d = Gio.AppInfo.get_default_for_uri_scheme('shuojian')\n"
                                                           "print(d.get_id() if d else '-', d.get_executable() if d else '-')\n")}),
                 QStringLiteral("test-url-handler.desktop ") + program);
        QCOMPARE(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/shuojian")}),
                 QStringLiteral("test-url-handler.desktop"));
        // This process's GIO sees the new entry once its watch on the folder has told it.
        QVERIFY(TestSupport::waitUntil([&] { return SchemeRegistration::desktopHasHandler(scheme); }, 10000));
        const auto again = r.ensure();
        QVERIFY(again.ok());
        QCOMPARE(again.value(), SchemeRegistration::Outcome::present);
    }
};

SHUOJIAN_TEST_MAIN(TestSchemeRegistration)
#include "test_scheme_registration.moc"
