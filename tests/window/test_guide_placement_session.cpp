// The guide's window on a real desktop whose work area has a panel along the top: its whole frame,
// title bar included, inside the work area, a remembered main window moved back under the panel's
// edge, and the guide's buttons clear of everything the dictation bar shows during the test
// dictation (the one-line pill, the held card at its tallest, the resend card).
// It runs on the test session's screen (1280 × 800, xfce4-panel at the top), and, with
// SHUOJIAN_TEST_SCREEN=1366x768, on an X server of its own of that size with openbox; on both a
// dock window of its own reserves the top 27 pixels as a panel does.
#include "dictation/Overlay.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/foundation/Defaults.h"
#include "platform/permissions/FakePermissionReader.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"
#include "window/onboarding/Onboarding.h"
#include "window/permissions/Permissions.h"

#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kPanelHeight = 27;

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// An X server of the given size with a window manager, started before the application connects
// (the DISPLAY it names is this process's from then on), and a panel's strut along its top.
class OwnScreen {
public:
    ~OwnScreen() {
        for (QProcess* p : {&wm_, &x_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    // size "WxH"; empty: the session's own screen.
    bool start(const QString& size) {
        if (size.isEmpty()) return true;
        // Servers starting at the same moment take turns, as the test session's do.
        const int lock = ::open("/tmp/shuojian-session-start.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        for (int i = 0; lock >= 0 && i < 1200 && ::flock(lock, LOCK_EX | LOCK_NB) != 0; ++i)
            QThread::msleep(100);
        const bool ok = startServer(size) && startWindowManager();
        if (lock >= 0) ::close(lock);
        return ok;
    }

    void dropPanel() { panel_.reset(); }

    // A dock window along the top that reserves its height, as a panel does. On the session's
    // screen it lies over the session's panel of the same height and keeps the work area should that
    // panel go (a panel's window list has been seen to crash as the tests' windows come and go).
    bool addTopPanel() {
        QScreen* screen = QGuiApplication::primaryScreen();
        panel_ = std::make_unique<QWindow>();
        panel_->setFlags(Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        panel_->setGeometry(0, 0, screen->geometry().width(), kPanelHeight);
        const QString id = QString::number(panel_->winId());
        const QString strut = QStringLiteral("0, 0, %1, 0, 0, 0, 0, 0, 0, %2, 0, 0")
                                  .arg(kPanelHeight)
                                  .arg(screen->geometry().width() - 1);
        // On every desktop, as a panel is: the work area the application reads is the first
        // desktop's, whichever desktop is in front.
        const QList<QStringList> properties = {
            {QStringLiteral("_NET_WM_WINDOW_TYPE"), QStringLiteral("32a"), QStringLiteral("_NET_WM_WINDOW_TYPE_DOCK")},
            {QStringLiteral("_NET_WM_DESKTOP"), QStringLiteral("32c"), QStringLiteral("4294967295")},
            {QStringLiteral("_NET_WM_STRUT_PARTIAL"), QStringLiteral("32c"), strut},
        };
        for (const QStringList& p : properties)
            if (QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("-f"), p[0], p[1],
                                                            QStringLiteral("-set"), p[0], p[2]}) != 0)
                return false;
        panel_->show();
        return TestSupport::waitUntil([screen] { return screen->availableGeometry().top() == kPanelHeight; }, 10000);
    }

private:
    static void dieWithParent() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

    bool startServer(const QString& size) {
        // -displayfd 1: the server picks a free display itself and names it on its output.
        x_.setChildProcessModifier(&OwnScreen::dieWithParent);
        x_.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  size + QStringLiteral("x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-noreset")});
        QString display;
        for (int i = 0; i < 100 && display.isEmpty() && x_.state() != QProcess::NotRunning; ++i) {
            x_.waitForReadyRead(100);
            display = QString::fromLatin1(x_.readAllStandardOutput()).trimmed();
        }
        if (display.isEmpty()) return false;
        qputenv("DISPLAY", (QStringLiteral(":") + display).toLatin1());
        return true;
    }

    bool startWindowManager() {
        wm_.setChildProcessModifier(&OwnScreen::dieWithParent);
        wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        for (int i = 0; i < 100; ++i) {
            if (run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QLatin1String("window id")))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    QProcess x_;
    QProcess wm_;
    std::unique_ptr<QWindow> panel_;
};

QString rectText(const QRectF& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

class GuidePlacementTest : public QObject {
    Q_OBJECT
    QRect area_;

    bool frameInside(QQuickWindow* w) const { return w && w->isExposed() && area_.contains(w->frameGeometry()); }
    // Framed and placed for good: the window manager's frame is known and the window stays put.
    bool settled(QQuickWindow* w) {
        if (!TestSupport::waitUntil([w] { return w->isExposed() && !w->frameMargins().isNull(); },
                                    TestSupport::kEventLimitMs))
            return false;
        QPoint last = w->position();
        for (int quiet = 0, i = 0; i < 200; ++i) {
            QTest::qWait(AppWindows::kSettleStepMs);
            quiet = w->position() == last ? quiet + 1 : 0;
            last = w->position();
            if (quiet > AppWindows::kSettleTries / 2) return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs the test session");
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // A panel along the top: the work area starts below it.
        QVERIFY(TestSupport::waitUntil(
            [screen] { return screen->availableGeometry().top() > screen->geometry().top(); }, 10000));
        area_ = screen->availableGeometry();
        qInfo("screen %dx%d, work area %s", screen->geometry().width(), screen->geometry().height(),
              qPrintable(rectText(area_)));
    }

    void guideInsideAndItsButtonsClearOfTheBar() {
        QmlHarness h;
        FakeProgramLauncher launcher;
        Permissions perm(h.defaults(), std::make_shared<FakePermissionReader>(), launcher,
                         {[] { return true; }, [] { return true; }, [] { return false; }, [] {}});
        perm.apply(true, true, false, false, MicState::authorized, true);
        FakeDictation d;
        Onboarding guide(h.defaults(), perm, &d, {});
        AppWindows windows(h.engine(), h.defaults(), [](const QString& key) { return key; });
        windows.define(Onboarding::kWindowId, Onboarding::kind(guide, {Overlay::kBandTop, Overlay::kBandBottom, 0}));

        QQuickWindow* w = windows.open(Onboarding::kWindowId);
        QVERIFY(w);
        QVERIFY(settled(w));
        qInfo("guide frame %s, margins %d %d %d %d", qPrintable(rectText(w->frameGeometry())), w->frameMargins().left(),
              w->frameMargins().top(), w->frameMargins().right(), w->frameMargins().bottom());
        QVERIFY2(frameInside(w), qPrintable(rectText(w->frameGeometry()) + QStringLiteral(" in ") + rectText(area_)));
        QCOMPARE(w->size(), QSize(780, 600));

        for (int step = 1; step < 6; ++step)
            step == 2 ? guide.answer(true) : guide.next();
        QCOMPARE(guide.step(), 6);
        h.settle();
        QList<QPair<QString, QRectF>> buttons;
        for (const char* name : {"backButton", "skipButton", "primaryButton"}) {
            QQuickItem* b = QmlHarness::findItem(w->contentItem(), QLatin1String(name));
            QVERIFY2(b && b->isVisible(), name);
            buttons.append({QLatin1String(name), QRectF(w->position() + b->mapToScene(QPointF(0, 0)), b->size())});
        }

        // The bar, placed by its own rule on the screen under the pointer, in its tallest states.
        Overlay overlay(h.engine(), &d);
        const QString longText =
            QStringLiteral("辨識好的一大段文字，放不進游標所在的地方，先留在浮條上給你貼上或複製。").repeated(6);
        struct State {
            const char* name;
            std::function<void()> set;
            int minHeight;  // what the pill is at least in this state, so a state not drawn fails
        };
        const QList<State> states = {
            {"recording",
             [&] {
                 d.set_level(0.8f);
                 d.setPhase(QStringLiteral("recording"));
             },
             56},
            {"held, at its tallest",
             [&] {
                 d.set_heldNote(QStringLiteral(
                     "到要放字的地方點一下輸入框，再按「貼上」；或直接按 Ctrl+V。這段說明很長，會折成兩行。"));
                 d.setPhase(QStringLiteral("held"), {{QStringLiteral("text"), longText}});
             },
             150},
            {"resend",
             [&] {
                 d.setPhase(
                     QStringLiteral("resend"),
                     {{QStringLiteral("title"),
                       QStringLiteral("有 3 段錄音還沒送出，網路恢復後可以重送，也可以稍後在最近的聽寫裡重送")},
                      {QStringLiteral("note"),
                       QStringLiteral("錄音都留在這台電腦上，不會不見；按「重送」現在就再試一次，或關掉這張卡片。")}});
             },
             80},
        };
        for (const State& s : states) {
            s.set();
            overlay.show(true);
            QVERIFY(TestSupport::waitUntil(
                [&] {
                    return overlay.isVisible() && overlay.cardFrame() && overlay.cardFrame()->height() >= s.minHeight;
                },
                TestSupport::kEventLimitMs));
            h.settle();
            const QRectF pill = overlay.cardFrame()->translated(overlay.panel()->position());
            const QRectF hit =
                pill.adjusted(-Overlay::kCardSlack, -Overlay::kCardSlack, Overlay::kCardSlack, Overlay::kCardSlack);
            qInfo("%s: pill %s", s.name, qPrintable(rectText(pill)));
            // The whole screen, to look at (SHUOJIAN_SHOTS_DIR).
            if (const QString shots = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR"); !shots.isEmpty()) {
                QScreen* screen = QGuiApplication::primaryScreen();
                QVERIFY(
                    screen->grabWindow(0).save(QStringLiteral("%1/guide-placement-%2x%3-%4.png")
                                                   .arg(shots)
                                                   .arg(screen->geometry().width())
                                                   .arg(screen->geometry().height())
                                                   .arg(QString::fromLatin1(s.name).section(QLatin1Char(','), 0, 0))));
            }
            for (const auto& [name, rect] : buttons)
                QVERIFY2(
                    !hit.intersects(rect),
                    qPrintable(QStringLiteral("%1 covers %2 %3").arg(QLatin1String(s.name), name, rectText(rect))));
            overlay.hide();
        }
        QVERIFY(frameInside(w));
        windows.close(Onboarding::kWindowId);
        QCOMPARE(h.takeWarnings(), QStringList());
    }

    // A main window remembered with its title bar under the panel (a frame saved on another
    // layout, or before the panel was there) opens with the whole frame inside.
    void rememberedFrameUnderThePanelIsMovedInside() {
        QmlHarness h;
        QTemporaryDir dir;
        QFile view(dir.filePath(QStringLiteral("View.qml")));
        QVERIFY(view.open(QIODevice::WriteOnly));
        view.write("import QtQuick\nRectangle { color: \"white\" }\n");
        view.close();
        AppWindows windows(h.engine(), h.defaults(), [](const QString& key) { return key; });
        AppWindows::Kind main;
        main.source = QUrl::fromLocalFile(view.fileName());
        main.size = QSize(860, 640);
        main.minimumSize = QSize(860, 640);
        main.frameName = QStringLiteral("ShuojianMainWindow");
        windows.define(QStringLiteral("main"), main);
        h.defaults().set(AppWindows::frameKey(main.frameName),
                         QVariantMap{{QStringLiteral("x"), area_.x() + 40},
                                     {QStringLiteral("y"), area_.top() - kPanelHeight},
                                     {QStringLiteral("width"), 860},
                                     {QStringLiteral("height"), 640}});
        QQuickWindow* w = windows.open(QStringLiteral("main"));
        QVERIFY(w);
        const QPoint requested = w->position();
        QVERIFY(settled(w));
        qInfo("main window asked at %d,%d; frame %s, margins %d %d %d %d", requested.x(), requested.y(),
              qPrintable(rectText(w->frameGeometry())), w->frameMargins().left(), w->frameMargins().top(),
              w->frameMargins().right(), w->frameMargins().bottom());
        QVERIFY2(frameInside(w), qPrintable(rectText(w->frameGeometry()) + QStringLiteral(" in ") + rectText(area_)));
        QCOMPARE(w->size(), QSize(860, 640));
        QCOMPARE(w->position().x(), area_.x() + 40);
        windows.close(QStringLiteral("main"));
        QCOMPARE(h.takeWarnings(), QStringList());
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    OwnScreen own;
    if (!own.start(qEnvironmentVariable("SHUOJIAN_TEST_SCREEN"))) {
        qWarning("the test's own X server or window manager did not start");
        return 1;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    if (!own.addTopPanel()) {
        qWarning("the test's panel reserved no room");
        own.dropPanel();  // a window goes before the application
        return 1;
    }
    GuidePlacementTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int rc = QTest::qExec(&tc, argc, argv);
    own.dropPanel();  // a window goes before the application
    return rc;
}
#include "test_guide_placement_session.moc"
