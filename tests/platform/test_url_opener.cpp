// The desktop URL opener hands only web addresses to the desktop: a file or custom-scheme address
// could start a local program.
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
};

SHUOJIAN_TEST_MAIN(TestUrlOpener)
#include "test_url_opener.moc"
