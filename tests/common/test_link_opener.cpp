// The shared way of opening a web link (LinkOpener) and its note (UnopenedLink.qml) against a
// scripted opener: what is handed over, what is refused, and that a link no browser could open
// shows its address where it was clicked, never elsewhere, and copies it. Any QML warning fails.
#include "common/LinkOpener.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQuickItem>
#include <QSignalSpy>

#include <cerrno>

namespace {
const QString kPage = QStringLiteral("https://example.com/saytype/privacy?a=1&b=%E4%B8%AD");
}

class TestLinkOpener : public QObject {
    Q_OBJECT

private slots:
    // How the opener answers: handed over (the browser opened), refused at once (no opener), or
    // handed over and reported later (the opener found no browser).
    void opensOrShowsWhereClicked_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<bool>("shown");
        QTest::newRow("browser opens") << "ok" << true << false;
        QTest::newRow("no opener") << "now" << false << true;
        QTest::newRow("opener finds no browser") << "later" << true << true;
    }
    void opensOrShowsWhereClicked() {
        QFETCH(QString, answer);
        QFETCH(bool, handedOver);
        QFETCH(bool, shown);
        FakeUrlOpener urls;
        if (answer == QLatin1String("now"))
            urls.failWith = Error(ErrorDomain::posix, ENOENT, QStringLiteral("xdg-open not found"));
        if (answer == QLatin1String("later"))
            urls.failLater = Error(ErrorDomain::posix, ECHILD, QStringLiteral("xdg-open ended with status 3"));
        QStringList log;
        LinkOpener links(urls, [&log](const QString& line) { log << line; });
        QSignalSpy changed(&links, &LinkOpener::unopenedChanged);

        QCOMPARE(links.open(kPage, QStringLiteral("help.web")), handedOver);
        QCOMPARE(urls.opened, QList<QUrl>{QUrl(kPage)});
        QTRY_COMPARE(links.unopened(), shown ? kPage : QString());
        QCOMPARE(links.place(), shown ? QStringLiteral("help.web") : QString());
        QCOMPARE(changed.count(), shown ? 1 : 0);
        QCOMPARE(log.size(), shown ? 1 : 0);
        if (shown)
            QVERIFY2(log[0].startsWith(QStringLiteral("open url failed: NSPOSIXErrorDomain")), qPrintable(log[0]));

        // The next click clears the note before it opens anything.
        urls.failWith.reset();
        urls.failLater.reset();
        QVERIFY(links.open(QStringLiteral("https://example.com/saytype/"), QStringLiteral("download")));
        QCoreApplication::processEvents();
        QCOMPARE(links.unopened(), QString());
        QCOMPARE(links.place(), QString());
    }

    // Only web addresses go to the desktop: a file, a local program's scheme, a script or garbage
    // is refused without a note (there is nothing the user could open by hand).
    void refusesWhatIsNoWebAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("custom scheme") << "shuojian://auth?code=1";
        QTest::newRow("script") << "javascript:alert(1)";
        QTest::newRow("no scheme") << "example.com/saytype/";
        QTest::newRow("empty") << "";
        QTest::newRow("invalid") << "https://exa mple.com/";
    }
    void refusesWhatIsNoWebAddress() {
        QFETCH(QString, url);
        FakeUrlOpener urls;
        urls.failWith = Error(ErrorDomain::posix, ENOENT);
        LinkOpener links(urls, [](const QString&) {});
        QVERIFY(!links.open(url, QStringLiteral("help.web")));
        QVERIFY(urls.opened.isEmpty());
        QCOMPARE(links.unopened(), QString());
    }

    // Two clicks before the opener reports: only the last one's failure shows, at its own place.
    void lateReportOfAnEarlierClickIsDropped() {
        FakeUrlOpener urls;
        urls.failLater = Error(ErrorDomain::posix, ECHILD);
        LinkOpener links(urls, [](const QString&) {});
        QVERIFY(links.open(QStringLiteral("https://example.com/a"), QStringLiteral("a")));
        QVERIFY(links.open(QStringLiteral("https://example.com/b"), QStringLiteral("b")));
        QTRY_COMPARE(links.unopened(), QStringLiteral("https://example.com/b"));
        QCoreApplication::processEvents();
        QCOMPARE(links.unopened(), QStringLiteral("https://example.com/b"));
        QCOMPARE(links.place(), QStringLiteral("b"));
    }

    // The note in a view: only the one at the place of the click shows, with the address as plain
    // selectable text; its button copies the address as plain text only, and says so for a moment.
    void noteShowsAtItsPlaceAndCopies() {
        QmlHarness h;
        FakeUrlOpener urls;
        urls.failWith = Error(ErrorDomain::posix, ENOENT);
        LinkOpener links(urls, [](const QString&) {});
        QQuickItem* root = h.loadSource(R"(
import QtQuick
import Shuojian.Common
Column {
    width: 400; height: 400
    property QtObject links
    UnopenedLink { objectName: "atA"; links: parent.links; place: "a"; copyName: "copyA" }
    UnopenedLink { objectName: "atB"; links: parent.links; place: "b"; copyName: "copyB" }
})",
                                        {{QStringLiteral("links"), QVariant::fromValue<QObject*>(&links)}});
        QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
        QQuickItem* a = h.find<QQuickItem>(QStringLiteral("atA"));
        QQuickItem* b = h.find<QQuickItem>(QStringLiteral("atB"));
        QVERIFY(a && b);
        QVERIFY(!a->isVisible() && !b->isVisible());

        QVERIFY(!links.open(kPage, QStringLiteral("a")));
        h.settle();
        QVERIFY(a->isVisible());
        QVERIFY(!b->isVisible());
        QQuickItem* address = a->findChild<QQuickItem*>(QStringLiteral("unopenedLink"));
        QCOMPARE(address->property("text").toString(), kPage);
        QVERIFY(address->property("readOnly").toBool());
        QVERIFY(address->property("selectByMouse").toBool());
        QCOMPARE(address->property("textFormat").toInt(), 0);  // TextEdit.PlainText
        QCOMPARE(a->findChild<QQuickItem*>(QStringLiteral("unopenedNote"))->property("text").toString(),
                 QStringLiteral("無法開啟瀏覽器。請複製下面的連結，貼到瀏覽器的網址列繼續。"));

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QQuickItem* copy = h.find<QQuickItem>(QStringLiteral("copyA"));
        QTest::mouseClick(&h.window(), Qt::LeftButton, {},
                          copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
        h.settle();
        QCOMPARE(QGuiApplication::clipboard()->text(), kPage);
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(copy->property("title").toString(), QStringLiteral("已複製"));
        QTRY_COMPARE_WITH_TIMEOUT(copy->property("title").toString(), QStringLiteral("複製連結"), 3000);

        // Clicked at "b" and opened: no note anywhere.
        urls.failWith.reset();
        QVERIFY(links.open(kPage, QStringLiteral("b")));
        h.settle();
        QVERIFY(!a->isVisible() && !b->isVisible());
        QCOMPARE(h.takeWarnings(), QStringList());
    }
};

SHUOJIAN_QML_TEST_MAIN(TestLinkOpener)
#include "test_link_opener.moc"
