// The program in a real desktop session with a panel that hosts tray items: it starts into the
// tray, the panel reads its icon and menu over D-Bus, a click on pause flips the icon and back,
// the icon is sent again only when its state changes, one opening of the menu asks the service
// once, and quit ends the program with status 0. The icon reads on the panel the desktop's colour
// scheme (from the portal) tells of.
#include "PanelContrast.h"
#include "ProgramRun.h"
#include "TrayProbe.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <future>

namespace {
class IconSignals : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void newIcon() { ++count; }
};

// The desktop portal's settings, as far as the colour scheme goes: Read answers the scheme (a
// variant in a variant, as the portal does) and set() announces a change.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    uint scheme = 0;  // 1 dark, 2 light

    bool publish() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAllSlots) &&
               bus.registerService(QString::fromLatin1(kService));
    }
    void withdraw() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QString::fromLatin1(kService));
        bus.unregisterObject(QString::fromLatin1(kPath));
    }
    void set(uint value) {
        scheme = value;
        QDBusMessage m = QDBusMessage::createSignal(QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.portal.Settings"),
                                                    QStringLiteral("SettingChanged"));
        m << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
          << QVariant::fromValue(QDBusVariant(scheme));
        QDBusConnection::sessionBus().send(m);
    }

public slots:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }
};

// The item's pixmap as the panel has it now (the smallest it offers).
QImage shownIcon(const TrayProbe::Item& item) {
    QList<TrayProbe::Pixmap> pms = TrayProbe::iconPixmaps(item);
    if (pms.isEmpty())
        return {};
    std::sort(pms.begin(), pms.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
    return TrayProbe::image(pms.first());
}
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

        // Without translation a left click pops the menu up at the pointer: one status refresh
        // for the one opening.
        service.setDefault("/usage", StandIn::Reply::json(200, R"({"device_code":""})"));
        const int beforeOff = service.count("/usage");
        QVERIFY(TrayProbe::aboutToShow(*item));
        QVERIFY(service.waitForRequests("/usage", beforeOff + 1, 5000));
        QVERIFY(TestSupport::waitUntil([&] {
            const auto pm = TrayProbe::iconPixmaps(*item);
            return !pm.isEmpty() && pm.first().width != 49;
        }));
        const int beforeClick = service.count("/usage");
        QVERIFY(TrayProbe::activate(*item, 200, 10));
        QVERIFY(service.waitForRequests("/usage", beforeClick + 1, 5000));
        QTest::qWait(1000);
        QCOMPARE(service.count("/usage"), beforeClick + 1);
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});

        // Quit from the menu: status 0.
        root = TrayProbe::layout(*item);
        const std::optional<int> quit = TrayProbe::idOf(*root, QStringLiteral("結束說箋"));
        QVERIFY(quit);
        QVERIFY(TrayProbe::click(*item, *quit));
        QVERIFY(p->waitForFinished(10000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
    }

    // The icon follows the desktop's colour scheme from the portal, and its changes: black on a
    // desktop that prefers light, white again when it turns dark.
    void iconFollowsTheDesktopScheme() {
        FakePortal portal;
        portal.scheme = 2;
        QVERIFY(portal.publish());
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        service.setDefault("/usage", StandIn::Reply::json(200, R"({"device_code":""})"));
        auto p = ProgramRun::start(service.baseUrl());
        std::optional<TrayProbe::Item> item;
        QVERIFY(TestSupport::waitUntil([&] { return (item = TrayProbe::find(p->processId())).has_value(); }, 15000));
        QVERIFY2(TestSupport::waitUntil([&] { return PanelContrast::onPanel(shownIcon(*item), PanelContrast::kLightPanel) >= 3; }),
                 qPrintable(QString::number(PanelContrast::onPanel(shownIcon(*item), PanelContrast::kLightPanel))));
        saveShot(QStringLiteral("tray-light-scheme.png"), *item);
        portal.set(1);
        QVERIFY2(TestSupport::waitUntil([&] { return PanelContrast::onPanel(shownIcon(*item), PanelContrast::kDarkPanel) >= 3; }),
                 qPrintable(QString::number(PanelContrast::onPanel(shownIcon(*item), PanelContrast::kDarkPanel))));
        QVERIFY(PanelContrast::onPanel(shownIcon(*item), PanelContrast::kLightPanel) < 3);
        saveShot(QStringLiteral("tray-dark-scheme.png"), *item);
        p->terminate();
        QVERIFY(p->waitForFinished(10000));
        portal.withdraw();
    }

    // A recording left in the queue goes out with the launch's drain. While that drain sends it,
    // the tray offers no resend for it: the queue count (and the pending-resend card) wait for the
    // drain to end, and then nothing waits.
    void launchDrainComesBeforeTheQueueCount() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        service.setResponder("/transcribe", [released](const StandIn::RecordedRequest&) {
            released.wait();
            return StandIn::Reply::json(200, QStringLiteral("{\"text\":\"補回來的字\"}").toUtf8());
        });
        struct Open {
            std::promise<void>& p;
            bool done = false;
            void operator()() {
                if (!done)
                    p.set_value();
                done = true;
            }
            ~Open() { (*this)(); }
        } open{release};

        QFile settings(ProgramRun::settingsFile());
        QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(R"({"version":1,"values":{"onboarded":{"t":"b","v":true},"consent":{"t":"b","v":true}}})");
        settings.close();
        const QString queue = ProgramRun::appFolder() + QStringLiteral("/queue");
        QVERIFY(QDir().mkpath(queue));
        QFile take(queue + QStringLiteral("/rec-left-behind.m4a"));
        QVERIFY(take.open(QIODevice::WriteOnly));
        take.write(QByteArray(4096, 'a'));
        take.close();

        auto p = ProgramRun::start(service.baseUrl(), {QStringLiteral("--autostart")});
        std::optional<TrayProbe::Item> item;
        QVERIFY(TestSupport::waitUntil([&] { return (item = TrayProbe::find(p->processId())).has_value(); }, 15000));
        QVERIFY(service.waitForRequests("/transcribe", 1, 15000));
        QTest::qWait(1500);  // time enough for a count set too early to show in the menu
        const QString pending = QStringLiteral("有 1 段未送出 · 重送");
        auto root = TrayProbe::layout(*item);
        QVERIFY(root);
        QVERIFY2(!TrayProbe::lines(*root).contains(pending), qPrintable(TrayProbe::lines(*root).join(QLatin1Char('|'))));

        open();
        QVERIFY(TestSupport::waitUntil(
            [] { return ProgramRun::readLog().contains(QStringLiteral("佇列：補辨識完成 1 段，已存最近紀錄（不動剪貼簿）")); },
            10000));
        QVERIFY(!QFileInfo::exists(take.fileName()));
        QTest::qWait(300);
        root = TrayProbe::layout(*item);
        QVERIFY(root);
        QVERIFY(!TrayProbe::lines(*root).contains(pending));
        QCOMPARE(service.count("/transcribe"), 1);

        root = TrayProbe::layout(*item);
        QVERIFY(TrayProbe::click(*item, *TrayProbe::idOf(*root, QStringLiteral("結束說箋"))));
        QVERIFY(p->waitForFinished(10000));
    }

private:
    // With SHUOJIAN_SHOTS_DIR set: the item's pixmap on both panel colours, side by side, 8 times
    // as large.
    static void saveShot(const QString& name, const TrayProbe::Item& item) {
        const QString dir = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        const QImage icon = shownIcon(item);
        const QImage light = PanelContrast::overPanel(icon, PanelContrast::kLightPanel);
        const QImage dark = PanelContrast::overPanel(icon, PanelContrast::kDarkPanel);
        QImage out(icon.width() * 2, icon.height(), QImage::Format_RGB32);
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                out.setPixel(x, y, light.pixel(x, y));
                out.setPixel(icon.width() + x, y, dark.pixel(x, y));
            }
        }
        out.scaled(out.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(dir + QLatin1Char('/') + name);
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
