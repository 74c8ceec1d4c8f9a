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

Q_DECLARE_METATYPE(AppWindows::Clearance)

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

    // Where a new window's content goes: its frame inside the screen's free area, centred, and,
    // for a window with controls to keep clear of the dictation bar (the guide: 780 × 600, the
    // bar's band 290 to 66 above the bottom, buttons in the bottom 52), with its buttons above the
    // band where the window fits there, else below it, at the bottom of the area.
    void contentPosition_data() {
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<AppWindows::Clearance>("clearance");
        QTest::addColumn<QPoint>("topLeft");
        const QMargins framed(2, 24, 2, 4);
        const AppWindows::Clearance none;
        const AppWindows::Clearance bar{290, 66, 52};
        QTest::newRow("frame centred") << framed << QRect(0, 27, 1280, 773) << none << QPoint(250, 123);
        QTest::newRow("1366x768, top panel: buttons below the bar")
            << framed << QRect(0, 27, 1366, 741) << bar << QPoint(293, 164);
        QTest::newRow("1280x800, top panel: buttons below the bar")
            << framed << QRect(0, 27, 1280, 773) << bar << QPoint(250, 196);
        QTest::newRow("1920x1080, top panel: moved up over the bar")
            << framed << QRect(0, 27, 1920, 1053) << bar << QPoint(570, 190);
        QTest::newRow("2560x1440: centred is clear already")
            << framed << QRect(0, 0, 2560, 1440) << bar << QPoint(890, 430);
        QTest::newRow("bottom panel, second screen")
            << framed << QRect(1280, 0, 1280, 760) << bar << QPoint(1530, 156);
        QTest::newRow("no window manager") << QMargins() << QRect(0, 27, 1366, 741) << bar << QPoint(293, 168);
        QTest::newRow("too short for the frame: title bar in the area")
            << framed << QRect(0, 27, 1024, 573) << bar << QPoint(122, 51);
    }
    void contentPosition() {
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(AppWindows::Clearance, clearance);
        QFETCH(QPoint, topLeft);
        const QSize guide(780, 600);
        const QPoint at = AppWindows::contentPosition(guide, frame, available, clearance);
        QCOMPARE(at, topLeft);
        const QRect outer = QRect(at, guide).marginsAdded(frame);
        if (outer.height() <= available.height()) {
            QVERIFY(available.contains(outer));
        } else {
            QCOMPARE(outer.top(), available.top());
            return;
        }
        if (clearance.top == 0)
            return;
        // The buttons' strip and the bar's band do not meet.
        const int bottom = available.y() + available.height();
        const int stripTop = at.y() + guide.height() - clearance.controls;
        const int stripBottom = at.y() + guide.height();
        QVERIFY(stripBottom <= bottom - clearance.top || stripTop >= bottom - clearance.bottom);
    }

    // A remembered frame that reaches under a panel or off the screen is moved back inside.
    void keptInside_data() {
        QTest::addColumn<QRect>("content");
        QTest::addColumn<QRect>("expected");
        const QRect area(0, 27, 1366, 741);
        QTest::newRow("inside stays") << QRect(100, 100, 860, 640) << QRect(100, 100, 860, 640);
        QTest::newRow("title under the top panel") << QRect(100, 10, 860, 640) << QRect(100, 51, 860, 640);
        QTest::newRow("off the right edge") << QRect(900, 100, 860, 640) << QRect(504, 100, 860, 640);
        QTest::newRow("below the bottom") << QRect(100, 300, 860, 640) << QRect(100, 124, 860, 640);
        QTest::newRow("larger than the area: top-left corner in it")
            << QRect(-50, -50, 1400, 900) << QRect(2, 51, 1400, 900);
    }
    void keptInside() {
        QFETCH(QRect, content);
        QFETCH(QRect, expected);
        QCOMPARE(AppWindows::keptInside(content, QMargins(2, 24, 2, 4), QRect(0, 27, 1366, 741)), expected);
    }

    // A new window of a kind starts its content afresh; bringing it forward or a change of
    // language does not.
    void freshOnlyForANewWindow() {
        Rig rig;
        int fresh = 0;
        AppWindows::Kind k;
        k.source = QUrl::fromLocalFile(rig.dir.filePath(QStringLiteral("View.qml")));
        k.size = QSize(780, 600);
        k.resizable = false;
        k.fresh = [&fresh] { ++fresh; };
        rig.windows->define(QStringLiteral("guide"), k);
        QVERIFY(rig.windows->open(QStringLiteral("guide")));
        QCOMPARE(fresh, 1);
        rig.windows->open(QStringLiteral("guide"));
        rig.qml.defaults().set(QStringLiteral("language"), QStringLiteral("en"));
        QTest::qWait(50);
        QCOMPARE(fresh, 1);
        rig.windows->close(QStringLiteral("guide"));
        QVERIFY(rig.windows->open(QStringLiteral("guide")));
        QCOMPARE(fresh, 2);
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
        // A frame that fits comes back as it was.
        AppWindows::Kind note;
        note.source = QUrl::fromLocalFile(rig.dir.filePath(QStringLiteral("View.qml")));
        note.size = QSize(400, 300);
        note.frameName = QStringLiteral("Note");
        rig.windows->define(QStringLiteral("note"), note);
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        QQuickWindow* n = rig.windows->open(QStringLiteral("note"));
        const QRect fits(avail.x() + 10, avail.y() + 20, 500, 400);
        n->setGeometry(fits);
        rig.windows->close(QStringLiteral("note"));
        QCOMPARE(rig.windows->open(QStringLiteral("note"))->geometry(), fits);

        // One wider than the screen (the offscreen one is 800 wide) keeps its size, with its
        // left edge and title bar on the screen.
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        const QRect wide(avail.x() + 10, avail.y() + 20, 900, 700);
        w->setGeometry(wide);
        rig.windows->close(QStringLiteral("main"));
        const QVariantMap stored = rig.qml.defaults().getDict(AppWindows::frameKey(QStringLiteral("ShuojianMainWindow"))).value();
        QCOMPARE(stored.value(QStringLiteral("width")).toInt(), 900);
        w = rig.windows->open(QStringLiteral("main"));
        QCOMPARE(w->geometry(), QRect(avail.x() + w->frameMargins().left(), wide.y(), 900, 700));
    }

    void badFramesAreDropped_data() {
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
    // A damaged frame is ignored: the window goes where one without a remembered frame goes.
    void badFramesAreDropped() {
        QFETCH(QVariant, stored);
        Rig rig;
        const QRect fresh = rig.windows->open(QStringLiteral("main"))->geometry();
        rig.windows->close(QStringLiteral("main"));
        rig.qml.defaults().set(AppWindows::frameKey(QStringLiteral("ShuojianMainWindow")), stored);
        QQuickWindow* w = rig.windows->open(QStringLiteral("main"));
        QCOMPARE(w->geometry(), fresh);
        QCOMPARE(w->size(), QSize(860, 640));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestAppWindows)
#include "test_app_windows.moc"
