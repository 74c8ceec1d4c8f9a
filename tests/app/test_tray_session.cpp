// The program in a real desktop session with a panel that hosts tray items: it starts into the
// tray, the panel reads its icon and menu over D-Bus, a click on pause flips the icon and back,
// the icon is sent again only when its state changes, and quit ends the program with status 0.
#include "ProgramRun.h"
#include "TrayProbe.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

namespace {
class IconSignals : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void newIcon() { ++count; }
};
}  // namespace

class TestTraySession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(TrayProbe::kWatcher),
                 "the test session has no tray host");
    }

    void trayItemMenuAndQuit() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        auto p = ProgramRun::start(service.baseUrl());
        std::optional<TrayProbe::Item> item;
        QVERIFY(TestSupport::waitUntil([&] { return (item = TrayProbe::find(p->processId())).has_value(); }, 15000));
        QVERIFY(TestSupport::waitUntil([] { return ProgramRun::readLog().contains(QStringLiteral("選單列：自建圖示已建立（寬=26）")); }));
        // The launch's status refresh says translation is on: the label joins the icon.
        QVERIFY(service.waitForRequests("/usage", 1, 10000));
        QVERIFY(TestSupport::waitUntil([&] {
            const auto pm = TrayProbe::iconPixmaps(*item);
            return !pm.isEmpty() && pm.first().width == 49;
        }));

        // The icon: the image's 49 points with the label (Qt hands the panel square images), plus
        // the 22 pixels every host can use.
        const QList<TrayProbe::Pixmap> idle = TrayProbe::iconPixmaps(*item);
        QList<QSize> sizes;
        for (const TrayProbe::Pixmap& pm : idle)
            sizes << QSize(pm.width, pm.height);
        QVERIFY2(sizes.contains(QSize(49, 49)) && sizes.contains(QSize(22, 22)),
                 qPrintable(QDebug::toString(sizes)));

        // The menu as the panel reads it.
        auto root = TrayProbe::layout(*item);
        QVERIFY(root);
        const QStringList expected{QStringLiteral("● 待命中：按兩下 Control 說話 [off]"), QStringLiteral("今天 0 字 [off]"),
                                   QStringLiteral("-"), QStringLiteral("打開說箋"), QStringLiteral("輸出語言"),
                                   QStringLiteral("暫停聽寫（Control 不作用）"),
                                   QStringLiteral("-"), QStringLiteral("結束說箋")};
        QCOMPARE(TrayProbe::lines(*root), expected);

        // Opening the menu refreshes the service status, which changes no icon.
        IconSignals sig;
        QVERIFY(QDBusConnection::sessionBus().connect(item->service, item->path, TrayProbe::kItem, QStringLiteral("NewIcon"),
                                                      &sig, SLOT(newIcon())));
        const int usageBefore = service.count("/usage");
        QVERIFY(TrayProbe::aboutToShow(*item));
        QVERIFY(service.waitForRequests("/usage", usageBefore + 1, 5000));
        QVERIFY(TrayProbe::aboutToShow(*item));
        QTest::qWait(800);
        QCOMPARE(sig.count, 0);
        QCOMPARE(TrayProbe::iconPixmaps(*item), idle);

        // Pause: the icon changes (half alpha, the slash), the menu shows it; and back.
        root = TrayProbe::layout(*item);
        const std::optional<int> pause = TrayProbe::idOf(*root, QStringLiteral("暫停聽寫（Control 不作用）"));
        QVERIFY(pause);
        QVERIFY(TrayProbe::click(*item, *pause));
        QVERIFY(TestSupport::waitUntil([&] { return TrayProbe::iconPixmaps(*item) != idle; }));
        QVERIFY(TestSupport::waitUntil([&] { return sig.count >= 1; }));
        QVERIFY(TestSupport::waitUntil([&] {
            auto r = TrayProbe::layout(*item);
            return r && TrayProbe::lines(*r).contains(QStringLiteral("暫停聽寫（Control 不作用） [x]")) &&
                   TrayProbe::lines(*r).first() == QStringLiteral("已暫停：按兩下 Control 不會錄音 [off]");
        }));
        root = TrayProbe::layout(*item);
        QVERIFY(TrayProbe::click(*item, *TrayProbe::idOf(*root, QStringLiteral("暫停聽寫（Control 不作用）"))));
        QVERIFY(TestSupport::waitUntil([&] { return TrayProbe::iconPixmaps(*item) == idle; }));

        // Quit from the menu: status 0.
        root = TrayProbe::layout(*item);
        const std::optional<int> quit = TrayProbe::idOf(*root, QStringLiteral("結束說箋"));
        QVERIFY(quit);
        QVERIFY(TrayProbe::click(*item, *quit));
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QCoreApplication app(argc, argv);
    TestTraySession tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_tray_session.moc"
