// The desktop URL opener hands only web addresses to the desktop: a file or custom-scheme address
// could start a local program. Watched, it reports an opener that found no browser.
#include "platform/desktop/XdgUrlOpener.h"
#include "tests/support/TestSupport.h"

class TestUrlOpener : public QObject {
    Q_OBJECT

private slots:
    void refusesWhatIsNotWeb_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("our scheme") << "shuojian://auth?state=x&ticket=y";
        QTest::newRow("javascript") << "javascript:alert(1)";
        QTest::newRow("relative") << "/auth/apple/start";
        QTest::newRow("empty") << "";
    }
    void refusesWhatIsNotWeb() {
        QFETCH(QString, url);
        XdgUrlOpener opener;
        const Status s = opener.open(QUrl(url));
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, ErrorDomain::posix);
    }

    // Watching the opener: one that ends with a non-zero status (xdg-open when it found no
    // browser) is reported once, later; one that succeeds never is; none to start is an error at
    // once and no report.
    void reportsAnOpenerThatFoundNoBrowser_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("startError");
        QTest::addColumn<QString>("report");
        QTest::newRow("fails") << "false" << false << "false ended with status 1";
        QTest::newRow("succeeds") << "true" << false << QString();
        QTest::newRow("missing") << "no-such-opener-here" << true << QString();
    }
    void reportsAnOpenerThatFoundNoBrowser() {
        QFETCH(QString, program);
        QFETCH(bool, startError);
        QFETCH(QString, report);
        XdgUrlOpener opener(program);
        QStringList reports;
        const Status s = opener.openWatching(QUrl(QStringLiteral("https://example.com/start")),
                                             [&](const Error& e) { reports << e.message; });
        QCOMPARE(!s.ok(), startError);
        QVERIFY(reports.isEmpty());  // never inside the call
        if (report.isEmpty())
            QTest::qWait(300);
        else
            QVERIFY(TestSupport::waitUntil([&] { return !reports.isEmpty(); }, 5000));
        QCOMPARE(reports, report.isEmpty() ? QStringList() : QStringList{report});
    }
};

SHUOJIAN_TEST_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
