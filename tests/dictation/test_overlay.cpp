// The bar window's rules: placement on the screen under the pointer, the hit area of the pill,
// mouse tracking only while interactive, and the cut to the pill without a compositor. The
// pointer and the compositor are given by the test; the window runs on the offscreen platform.
#include "common/TextLookup.h"
#include "dictation/Overlay.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

using Area = Overlay::ScreenArea;

class TestOverlay : public QObject {
    Q_OBJECT
    std::unique_ptr<QmlHarness> h;
    std::unique_ptr<FakeDictation> d;
    std::unique_ptr<Overlay> overlay;
    QPoint pointer;
    bool compositing = true;

    void make() {
        Overlay::Hooks hooks;
        hooks.cursorPos = [this] { return pointer; };
        hooks.compositing = [this] { return compositing; };
        hooks.endMode = [] { return QStringLiteral("ctrl"); };
        overlay = std::make_unique<Overlay>(h->engine(), d.get(), hooks);
        QVERIFY(overlay->view());
    }
    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void init() {
        h = std::make_unique<QmlHarness>();
        d = std::make_unique<FakeDictation>();
        pointer = screenArea().center();
        compositing = true;
        make();
    }
    void cleanup() {
        overlay.reset();
        const QStringList w = h->takeWarnings();
        h.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    void placement_data() {
        QTest::addColumn<QList<Area>>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QRect>("expected");  // null = not placed
        const Area left{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1000)};
        const Area right{QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
        QTest::newRow("pointer on the second screen") << QList<Area>{left, right} << 0 << QPoint(2500, 500)
                                                      << QRect(1920 + 640 - 320, 1024 - 60 - 230, 640, 230);
        QTest::newRow("pointer on the first screen") << QList<Area>{left, right} << 1 << QPoint(10, 10)
                                                     << QRect(960 - 320, 32 + 1000 - 60 - 230, 640, 230);
        QTest::newRow("pointer outside every screen: primary") << QList<Area>{left, right} << 1 << QPoint(-50, 5000)
                                                               << QRect(1920 + 640 - 320, 1024 - 290, 640, 230);
        QTest::newRow("no screen") << QList<Area>{} << -1 << QPoint(0, 0) << QRect();
        QTest::newRow("outside, no primary") << QList<Area>{left} << -1 << QPoint(-1, -1) << QRect();
    }
    void placement() {
        QFETCH(QList<Area>, screens);
        QFETCH(int, primary);
        QFETCH(QPoint, pointer);
        QFETCH(QRect, expected);
        const auto where = Overlay::placement(screens, primary, pointer);
        QCOMPARE(where.has_value(), !expected.isNull());
        if (where)
            QCOMPARE(*where, expected);
    }

    // The window exists before the first show; a show places it under the pointer and raises it.
    void showPlacesAndHides() {
        QVERIFY(overlay->panel());
        QVERIFY(!overlay->isVisible());
        QVERIFY(overlay->panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(overlay->panel()->flags().testFlag(Qt::BypassWindowManagerHint));
        QSignalSpy presented(overlay.get(), &Overlay::presented);
        overlay->show(false);
        QVERIFY(overlay->isVisible());
        const QRect a = screenArea();
        QCOMPARE(overlay->panel()->geometry(), QRect(a.x() + a.width() / 2 - 320, a.bottom() + 1 - 60 - 230, 640, 230));
        QCOMPARE(overlay->view()->property("endMode").toString(), QStringLiteral("ctrl"));
        QVERIFY(presented.wait(2000));
        overlay->hide();
        QVERIFY(!overlay->isVisible());
        QVERIFY(!overlay->interactive());
        QVERIFY(overlay->cardFrame().has_value());  // survives the hide
    }

    // Non-interactive: no timer, every click passes. Interactive: the mouse rule lets clicks in
    // over the pill only, and a hide then a quiet show leaves no timer running.
    void mouseRule() {
        overlay->show(false);
        QVERIFY(!overlay->mouseTracking());
        QVERIFY(overlay->ignoresMouseEvents());
        const QRect panel = overlay->panel()->geometry();
        const QRectF card = *overlay->cardFrame();
        pointer = panel.topLeft() + card.center().toPoint();
        overlay->mouseTick();
        QVERIFY(overlay->ignoresMouseEvents());  // over the pill, but not interactive

        overlay->show(true);  // already visible: the rule applies at once
        QVERIFY(overlay->mouseTracking());
        QVERIFY(!overlay->ignoresMouseEvents());
        pointer = panel.topLeft();
        QVERIFY(TestSupport::waitUntil([&] { return overlay->ignoresMouseEvents(); }, 500));  // the timer follows

        overlay->hide();
        QVERIFY(!overlay->mouseTracking());
        overlay->show(false);
        QVERIFY(!overlay->mouseTracking());
        QVERIFY(overlay->ignoresMouseEvents());
    }

    void hitArea_data() {
        QTest::addColumn<QPointF>("offset");  // from the pill's right edge, middle height
        QTest::addColumn<bool>("inside");
        QTest::newRow("inside") << QPointF(-10, 0) << true;
        QTest::newRow("5 outside") << QPointF(5, 0) << true;
        QTest::newRow("7 outside") << QPointF(7, 0) << false;
    }
    void hitArea() {
        QFETCH(QPointF, offset);
        QFETCH(bool, inside);
        QVERIFY(!overlay->mouseInCard());  // hidden: never
        overlay->show(true);
        const QRect panel = overlay->panel()->geometry();
        const QRectF card = *overlay->cardFrame();
        pointer = (QPointF(panel.topLeft()) + QPointF(card.right(), card.center().y()) + offset).toPoint();
        QCOMPARE(overlay->mouseInCard(), inside);
        // above the pill, 5 and 7 points
        pointer = (QPointF(panel.topLeft()) + QPointF(card.center().x(), card.top() - (inside ? 5 : 7))).toPoint();
        if (offset.x() >= 0)
            QCOMPARE(overlay->mouseInCard(), inside);
    }

    // Whatever the pill grows to, the hit area follows the reported frame.
    void cardFrameFollowsThePill() {
        overlay->show(true);
        const QRectF small = *overlay->cardFrame();
        QCOMPARE(small.size(), QSizeF(48, 56));
        d->setPhase(QStringLiteral("resend"), {{QStringLiteral("title"), QStringLiteral("有 1 段未送出")}, {QStringLiteral("note"), QString()}});
        QVERIFY(TestSupport::waitUntil([&] { return overlay->cardFrame()->width() > 540; }));
        QCOMPARE(overlay->cardFrame()->bottom(), 218.0);
    }

    // Without a compositor the window is cut to the pill; with one it is not.
    void shapeWithoutCompositor() {
        overlay->show(false);
        QVERIFY(!overlay->shaped());
        QVERIFY(overlay->panel()->mask().isEmpty());
        overlay->hide();
        compositing = false;
        overlay->show(false);
        QVERIFY(overlay->shaped());
        const QRegion mask = overlay->panel()->mask();
        const QRectF card = *overlay->cardFrame();
        QVERIFY(qAbs(mask.boundingRect().width() - card.width()) <= 1.5);
        QVERIFY(qAbs(mask.boundingRect().height() - card.height()) <= 1.5);
        QVERIFY(mask.contains(card.center().toPoint()));
        QVERIFY(!mask.contains(QPoint(2, 2)));
        QVERIFY(!mask.contains(card.topLeft().toPoint() + QPoint(1, 1)));  // a rounded corner
        // the pill grows: the cut follows
        d->setPhase(QStringLiteral("error"), {{QStringLiteral("text"), QStringLiteral("出錯了，請再試一次")}});
        QVERIFY(TestSupport::waitUntil([&] { return overlay->panel()->mask().boundingRect().width() > card.width() + 20; }));
    }

    // A change of interface language: the view made anew draws the new language's texts for the
    // state the controller is in, and the hit area follows the new pill.
    void reloadDrawsTheNewLanguage() {
        overlay.reset();
        const QStringList before = h->takeWarnings();
        QVERIFY2(before.isEmpty(), qPrintable(before.join(QLatin1Char('\n'))));
        h.reset();  // one harness at a time: each chains the message handler
        auto language = std::make_shared<QString>(QStringLiteral("zh"));
        h = std::make_unique<QmlHarness>([language](const QString& key, const QStringList& args, std::optional<double>) {
            return *language + QLatin1Char(':') + fillKey(key, args);
        });
        make();
        d->setPhase(QStringLiteral("thinking"));
        overlay->show(false);
        const auto texts = [this] {
            QStringList out;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (item->inherits("QQuickText") && item->isVisible())
                    out << item->property("text").toString();
                for (QQuickItem* c : item->childItems())
                    walk(c);
            };
            walk(overlay->view());
            return out;
        };
        QVERIFY2(texts().contains(QStringLiteral("zh:AI 思考中")), qPrintable(texts().join('|')));
        *language = QStringLiteral("en");
        overlay->reloadView();
        QVERIFY(overlay->view());
        QVERIFY2(texts().contains(QStringLiteral("en:AI 思考中")), qPrintable(texts().join('|')));
        for (const QString& t : texts())
            QVERIFY2(!t.startsWith(QLatin1String("zh:")), qPrintable(t));
        QVERIFY(TestSupport::waitUntil([&] { return overlay->cardFrame() && overlay->cardFrame()->width() > 48; }));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestOverlay)
#include "test_overlay.moc"
