// The window registry: one window per identifier, made on demand, forgotten the moment it closes
// (so an open in the same turn makes a fresh one that a late close of the old one cannot remove),
// titles and content renewed on a language change, the main frame kept in the settings, and the
// QML engine used only while a window is open.
#include "common/TextLookup.h"
#include "common/ViewEngine.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

namespace {
const QByteArray kView = "import QtQuick\nItem { property string tag: \"\"; property int serial: 0 }\n";

struct Rig {
    QmlHarness qml;
    QTemporaryDir dir;
    QString language = QStringLiteral("zh");
    int made = 0;
    TextLookup texts{&fillKey};
    std::unique_ptr<ViewEngine> views;  // onDemand: an engine made and let go as the program's
    std::unique_ptr<AppWindows> windows;

    explicit Rig(bool onDemand = false) {
        const QString path = dir.filePath(QStringLiteral("View.qml"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(kView);
        f.close();
        const auto title = [this](const QString& key) { return language + QLatin1Char(':') + key; };
        if (onDemand) {
            views = std::make_unique<ViewEngine>(qml.theme(), texts);
            views->setReleaseDelay(50);
            windows = std::make_unique<AppWindows>(*views, qml.defaults(), title);
        } else {
            windows = std::make_unique<AppWindows>(qml.engine(), qml.defaults(), title);
        }
        AppWindows::Kind main;
        main.source = QUrl::fromLocalFile(path);
        main.size = QSize(860, 640);
        main.minimumSize = QSize(860, 640);
        main.titleKey = QStringLiteral("說箋");
        main.frameName = QStringLiteral("ShuojianMainWindow");
        main.properties = [this] { return QVariantMap{{QStringLiteral("tag"), language}, {QStringLiteral("serial"), ++made}}; };
        windows->define(QStringLiteral("main"), main);
        AppWindows::Kind onboarding = main;
        onboarding.size = QSize(780, 600);
        onboarding.minimumSize = QSize();
        onboarding.resizable = false;
        onboarding.titleKey = QStringLiteral("說箋 — 設定");
        onboarding.frameName.clear();
        windows->define(QStringLiteral("onboarding"), onboarding);
    }
    QQuickItem* content(QQuickWindow* w) {
        const auto items = w->contentItem()->childItems();
        for (QQuickItem* i : items)
            if (i->isVisible())
                return i;
        return nullptr;
    }
};
}  // namespace

class TestAppWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QQuickWindow*>(); }

    // The engine comes with the first window and goes a while after the last one closed; the
    // next window gets a new one.
    void engineOnlyWhileAWindowIsOpen() {
        Rig rig(true);
        QVERIFY(!rig.views->exists());
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        QVERIFY(w);
        QVERIFY(rig.views->exists());
        rig.windows->open(QStringLiteral("onboarding"));
        rig.windows->close(QStringLiteral("onboarding"));
        QTest::qWait(300);
        QVERIFY(rig.views->exists());  // the main window still shows
        rig.windows->close(QStringLiteral("main"));
        QVERIFY(TestSupport::waitUntil([&] { return !rig.views->exists(); }, 3000));
        w = rig.windows->open(QStringLiteral("main"));
        QVERIFY(w);
        QCOMPARE(rig.content(w)->property("serial").toInt(), 3);
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void oneWindowPerIdentifier() {
        Rig rig;
        QSignalSpy opened(rig.windows.get(), &AppWindows::opened);  // counted only
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        QVERIFY(w);
        QCOMPARE(rig.windows->open(QStringLiteral("main")), w);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(rig.made, 1);
        QCOMPARE(rig.windows->find(QStringLiteral("main")), w);
        QCOMPARE(w->title(), QStringLiteral("zh:說箋"));
        QCOMPARE(w->size(), QSize(860, 640));
        QCOMPARE(w->minimumSize(), QSize(860, 640));
        QCOMPARE(rig.content(w)->size(), QSizeF(860, 640));
        QCOMPARE(rig.content(w)->property("tag").toString(), QStringLiteral("zh"));

        QQuickWindow* o = rig.windows->open(QStringLiteral("onboarding"));
        QVERIFY(o && o != w);
        QCOMPARE(o->minimumSize(), QSize(780, 600));
        QCOMPARE(o->maximumSize(), QSize(780, 600));
        QCOMPARE(o->title(), QStringLiteral("zh:說箋 — 設定"));
        // Centred on the screen.
        QVERIFY((o->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center()).manhattanLength() <= 2);
        QCOMPARE(rig.windows->openIds().size(), 2);

        QVERIFY(!rig.windows->open(QStringLiteral("nope")));
        QVERIFY(!rig.windows->find(QStringLiteral("nope")));
        rig.windows->close(QStringLiteral("nope"));
    }

    // A window that keeps room for the floating bar below it: centred when the room is there,
    // else moved up, never above the free area's top.
    void bottomClearance_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<int>("clearance");
        QTest::addColumn<QPoint>("topLeft");
        const QSize guide(780, 600);
        QTest::newRow("none: centred") << guide << QRect(0, 27, 1280, 773) << 0 << QPoint(250, 114);
        QTest::newRow("800 high, top panel: moved up") << guide << QRect(0, 27, 1280, 773) << 152 << QPoint(250, 48);
        QTest::newRow("tall screen: centred already clear") << guide << QRect(0, 0, 1920, 1080) << 152 << QPoint(570, 240);
        QTest::newRow("too short: at the top") << guide << QRect(0, 0, 1366, 700) << 152 << QPoint(293, 0);
        QTest::newRow("second screen") << guide << QRect(1280, 0, 1280, 800) << 152 << QPoint(1530, 48);
    }
    void bottomClearance() {
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(int, clearance);
        QFETCH(QPoint, topLeft);
        QCOMPARE(AppWindows::centredPosition(size, available, clearance), topLeft);
    }

    void aMinimisedWindowIsRestored() {
        Rig rig;
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        w->setWindowStates(Qt::WindowMinimized);
        QCOMPARE(rig.windows->open(QStringLiteral("main")), w);
        QVERIFY(!(w->windowStates() & Qt::WindowMinimized));
    }

    void closingForgetsAtOnce() {
        Rig rig;
        QSignalSpy closed(rig.windows.get(), &AppWindows::closed);
        QPointer<QQuickWindow> old = rig.windows->open(QStringLiteral("main"));
        QPointer<QQuickItem> oldContent = rig.content(old);
        rig.windows->close(QStringLiteral("main"));
        // Same turn: no trace of the old one; an open makes a new window with fresh content.
        QVERIFY(!rig.windows->find(QStringLiteral("main")));
        QCOMPARE(closed.count(), 1);
        QQuickWindow* fresh = rig.windows->open(QStringLiteral("main"));
        QVERIFY(fresh && fresh != old.data());
        QCOMPARE(rig.made, 2);
        // A late forget for the old window leaves the new entry alone.
        rig.windows->forget(QStringLiteral("main"), old.data());
        QCOMPARE(rig.windows->find(QStringLiteral("main")), fresh);
        QTRY_VERIFY(old.isNull());  // the closed window goes away with its content
        QVERIFY(oldContent.isNull());
        QCOMPARE(rig.windows->find(QStringLiteral("main")), fresh);
        QCOMPARE(rig.windows->openIds(), QStringList{QStringLiteral("main")});

        // Closed by the window manager (a close event) works the same way.
        QCloseEvent ev;
        QCoreApplication::sendEvent(fresh, &ev);
        QVERIFY(!rig.windows->find(QStringLiteral("main")));
    }

    void languageChangeRetitlesAndRebuilds() {
        Rig rig;
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        QQuickWindow* o = rig.windows->open(QStringLiteral("onboarding"));
        rig.language = QStringLiteral("en");
        rig.qml.defaults().set(QStringLiteral("language"), QStringLiteral("en"));
        QTRY_COMPARE(w->title(), QStringLiteral("en:說箋"));
        QCOMPARE(o->title(), QStringLiteral("en:說箋 — 設定"));
        QCOMPARE(rig.content(w)->property("tag").toString(), QStringLiteral("en"));
        QCOMPARE(rig.content(o)->property("tag").toString(), QStringLiteral("en"));
        QCOMPARE(rig.made, 4);
        QCOMPARE(rig.content(w)->size(), QSizeF(w->size()));
    }

    void mainFrameIsRemembered() {
        Rig rig;
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame(avail.x() + 10, avail.y() + 20, 900, 700);
        w->setGeometry(frame);
        rig.windows->close(QStringLiteral("main"));
        const QVariantMap stored = rig.qml.defaults().getDict(AppWindows::frameKey(QStringLiteral("ShuojianMainWindow"))).value();
        QCOMPARE(stored.value(QStringLiteral("width")).toInt(), 900);
        QCOMPARE(rig.windows->open(QStringLiteral("main"))->geometry(), frame);
    }

    void badFramesAreCentred_data() {
        QTest::addColumn<QVariant>("stored");
        auto frame = [](QVariant x, QVariant y, QVariant w, QVariant h) {
            return QVariant(QVariantMap{{"x", x}, {"y", y}, {"width", w}, {"height", h}});
        };
        QTest::newRow("wrong type") << QVariant(QStringLiteral("0 0 900 700"));
        QTest::newRow("strings inside") << frame("0", "0", "900", "700");
        QTest::newRow("missing key") << QVariant(QVariantMap{{"x", 0}, {"y", 0}, {"width", 900}});
        QTest::newRow("off screen") << frame(100000, 100000, 900, 700);
        QTest::newRow("below the minimum") << frame(0, 0, 200, 100);
        QTest::newRow("huge") << frame(0, 0, 1e12, 1e12);
        QTest::newRow("not finite") << frame(0, 0, qQNaN(), 700);
    }
    void badFramesAreCentred() {
        QFETCH(QVariant, stored);
        Rig rig;
        rig.qml.defaults().set(AppWindows::frameKey(QStringLiteral("ShuojianMainWindow")), stored);
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        QCOMPARE(w->size(), QSize(860, 640));
        // Centred (to a pixel: an even size has no exact centre pixel).
        QVERIFY((w->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center()).manhattanLength() <= 2);
    }
};

SHUOJIAN_QML_TEST_MAIN(TestAppWindows)
#include "test_app_windows.moc"
