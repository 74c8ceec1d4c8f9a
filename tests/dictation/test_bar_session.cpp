// The bar window on a real desktop (Xvfb, openbox, no compositor) over a GTK application that
// has the keyboard focus: that application keeps the focus and its typed keys while the bar
// shows, is clicked and hides; the first click on a card button fires; clicks beside the pill
// reach the application; and around the pill the application's own pixels show, not black.
#include "common/CommonQml.h"
#include "dictation/Overlay.h"
#include "tests/dictation/BarProbe.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

namespace {
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
}  // namespace

class TestBarSession : public QObject {
    Q_OBJECT
    std::unique_ptr<QmlHarness> h;
    std::unique_ptr<FakeDictation> d;
    std::unique_ptr<Overlay> overlay;
    BarProbe probe;

    QPoint global(QQuickItem* item, QPointF local) {
        return overlay->panel()->position() + item->mapToScene(local).toPoint();
    }
    // One command of the accessibility robot against this very process, whose bridge answers
    // from this event loop (so it is run without blocking it).
    bool atspi(const QStringList& command, QString* out = nullptr) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), QStringList{TestSupport::sourceDir() + QStringLiteral("/tests/app/e2e_atspi.py"),
                                                                QString::number(QCoreApplication::applicationPid()),
                                                                QStringLiteral("--timeout"), QStringLiteral("10")} +
                                                                command);
        if (!TestSupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 25000)) {
            p.kill();
            p.waitForFinished(2000);
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitCode() != 0)
            qWarning("%s", p.readAllStandardError().constData());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool typeAndSee(const QString& more) {
        const QString want = probe.text() + more;
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), more}) &&
               TestSupport::waitUntil([&] { return probe.text() == want; }, 5000);
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs the test session");
        QVERIFY(probe.start());
        QVERIFY2(TestSupport::waitUntil([&] { return probe.focused(); }, 10000), qPrintable(probe.lines().join('|')));
        QVERIFY(typeAndSee(QStringLiteral("ab")));
        h = std::make_unique<QmlHarness>();
        d = std::make_unique<FakeDictation>();
        overlay = std::make_unique<Overlay>(h->engine(), d.get());  // the desktop's own pointer and compositor
        QVERIFY(overlay->view());
    }
    void cleanupTestCase() {
        overlay.reset();
        const QStringList w = h ? h->takeWarnings() : QStringList();
        h.reset();
        probe.stop();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    void cardOverAFocusedApplication() {
        const int focusOuts = probe.count(QStringLiteral("focus-out"));
        d->setPhase(QStringLiteral("resend"), {{QStringLiteral("title"), QStringLiteral("有 1 段未送出")}, {QStringLiteral("note"), QString()}});
        QSignalSpy presented(overlay.get(), &Overlay::presented);
        overlay->show(true);
        QVERIFY(presented.count() == 1 || presented.wait(5000));
        QVERIFY(TestSupport::waitUntil([&] { return overlay->cardFrame() && overlay->cardFrame()->width() > 540; }));
        QTest::qWait(200);

        // no compositing manager here: the window is cut to the pill
        QVERIFY(overlay->shaped());
        const QRect panel = overlay->panel()->geometry();
        const QRectF card = *overlay->cardFrame();
        QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor beside = screen.pixelColor(panel.topLeft() + QPoint(8, 8));
        const QColor belowPill = screen.pixelColor(panel.topLeft() + QPoint(int(card.center().x()), int(card.bottom()) + 6));
        const QColor inPill = screen.pixelColor(panel.topLeft() + QPoint(int(card.left()) + 10, int(card.center().y())));
        QVERIFY2(near(beside, QColor(0x33, 0x66, 0xcc)), qPrintable(beside.name()));
        QVERIFY2(near(belowPill, QColor(0x33, 0x66, 0xcc)), qPrintable(belowPill.name()));
        QVERIFY2(near(inPill, QColor(0x1f, 0x1d, 0x1b)), qPrintable(inPill.name()));

        QVERIFY(probe.focused());
        QVERIFY(typeAndSee(QStringLiteral("cd")));

        // the first click on the card's button fires it, and the application keeps the focus
        auto* resend = h->find<QQuickItem>(QStringLiteral("resendButton"));
        if (!resend)
            resend = overlay->view()->findChild<QQuickItem*>(QStringLiteral("resendButton"));
        QVERIFY(resend);
        const QPoint onButton = global(resend, QPointF(resend->width() / 2, resend->height() / 2));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(onButton.x()), QString::number(onButton.y())}));
        QVERIFY(TestSupport::waitUntil([&] { return !overlay->ignoresMouseEvents(); }, TestSupport::kEventLimitMs));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(TestSupport::waitUntil([&] { return d->calls.contains(QStringLiteral("resendNow")); }, TestSupport::kEventLimitMs));
        QCOMPARE(d->calls.count(QStringLiteral("resendNow")), 1);
        QCOMPARE(probe.count(QStringLiteral("click ")), 0);
        QVERIFY(typeAndSee(QStringLiteral("ef")));

        // beside the pill, inside the window's rectangle, the click reaches the application
        const QPoint besidePill = panel.topLeft() + QPoint(20, 20);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(besidePill.x()), QString::number(besidePill.y())}));
        QVERIFY(TestSupport::waitUntil([&] { return overlay->ignoresMouseEvents(); }, TestSupport::kEventLimitMs));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY2(TestSupport::waitUntil([&] { return probe.clicks().contains(besidePill); }, TestSupport::kEventLimitMs), qPrintable(probe.lines().join('|')));
        QCOMPARE(d->calls.count(), 1);

        overlay->hide();
        QVERIFY(typeAndSee(QStringLiteral("gh")));
        QCOMPARE(probe.count(QStringLiteral("focus-out")), focusOuts);
        QVERIFY(probe.focused());
    }

    // The cards' buttons are on the accessibility bus as push buttons with their names, and a
    // screen reader's press reaches the controller; the card's texts read as text.
    void cardButtonsOnTheAccessibilityBus() {
        d->calls.clear();
        d->setPhase(QStringLiteral("held"), {{QStringLiteral("text"), QStringLiteral("留著的字")}});
        overlay->show(true);
        QVERIFY(TestSupport::waitUntil([&] { return overlay->isVisible(); }, TestSupport::kEventLimitMs));
        QString shown;
        QVERIFY(atspi({QStringLiteral("has"), QStringLiteral("貼上")}, &shown));
        QVERIFY(atspi({QStringLiteral("dump")}, &shown));
        for (const QString& line : {QStringLiteral("push button|貼上|"), QStringLiteral("push button|複製|"),
                                    QStringLiteral("push button|關閉|"), QStringLiteral("label|留著的字|")})
            QVERIFY2(shown.contains(line), qPrintable(line + QLatin1Char('\n') + shown));
        QVERIFY(atspi({QStringLiteral("press"), QStringLiteral("貼上")}));
        QVERIFY(TestSupport::waitUntil([&] { return d->calls.contains(QStringLiteral("pasteHeld:留著的字")); }, TestSupport::kEventLimitMs));
        QVERIFY(atspi({QStringLiteral("press"), QStringLiteral("關閉")}));
        QVERIFY(TestSupport::waitUntil([&] { return d->calls.contains(QStringLiteral("dismissHeld")); }, TestSupport::kEventLimitMs));

        d->setPhase(QStringLiteral("resend"), {{QStringLiteral("title"), QStringLiteral("有 1 段未送出")}, {QStringLiteral("note"), QString()}});
        QVERIFY(atspi({QStringLiteral("press"), QStringLiteral("重送")}));
        QVERIFY(TestSupport::waitUntil([&] { return d->calls.contains(QStringLiteral("resendNow")); }, TestSupport::kEventLimitMs));
        overlay->hide();
    }

    // A quiet bar (recording) lets a click over the pill itself through to the application.
    void quietBarPassesClicks() {
        d->setPhase(QStringLiteral("recording"));
        overlay->show(false);
        QTest::qWait(200);
        const QPoint onPill = overlay->panel()->position() + overlay->cardFrame()->center().toPoint();
        const int before = probe.clicks().size();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(onPill.x()), QString::number(onPill.y())}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY2(TestSupport::waitUntil([&] { return probe.clicks().size() > before; }, TestSupport::kEventLimitMs), qPrintable(probe.lines().join('|')));
        QCOMPARE(probe.clicks().constLast(), onPill);
        overlay->hide();
        QVERIFY(probe.focused());
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestBarSession)
#include "test_bar_session.moc"
