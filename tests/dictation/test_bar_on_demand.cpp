// The bar made on demand: nothing of it (not even the QML engine) until the first tap asks for it
// or a show needs it; kept while shown and for a while after; let go, with the engine, once it
// has been hidden for that while; a show in the meantime keeps the same window. The hotkey's
// first tap of a pair is what asks for it.
#include "common/TextLookup.h"
#include "common/ViewEngine.h"
#include "dictation/OverlayOnDemand.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QPointer>
#include <QSignalSpy>

class TestBarOnDemand : public QObject {
    Q_OBJECT
    std::unique_ptr<QmlHarness> h;  // the palette and settings the views are prepared with
    std::unique_ptr<TextLookup> texts;
    std::unique_ptr<ViewEngine> views;
    std::unique_ptr<FakeDictation> d;
    std::unique_ptr<OverlayOnDemand> bar;

private slots:
    void init() {
        h = std::make_unique<QmlHarness>();
        texts = std::make_unique<TextLookup>(&fillKey);
        views = std::make_unique<ViewEngine>(h->theme(), *texts);
        views->setReleaseDelay(50);
        d = std::make_unique<FakeDictation>();
        Overlay::Hooks hooks;
        hooks.compositing = [] { return true; };
        bar = std::make_unique<OverlayOnDemand>(*views, d.get(), hooks);
        bar->setIdleRelease(300);
    }
    void cleanup() {
        bar.reset();
        views.reset();
        d.reset();
        h.reset();
    }

    void nothingUntilNeeded() {
        QVERIFY(!bar->overlay());
        QVERIFY(!views->exists());
        QVERIFY(!bar->mouseInCard());
        bar->hide();
        bar->reloadView();
        QVERIFY(!bar->overlay());
        QVERIFY(!views->exists());
    }

    void preparedAheadThenLetGoWhenNoShowCame() {
        bar->prepare();
        QVERIFY(bar->overlay() && bar->overlay()->view());
        QVERIFY(!bar->isVisible());
        QVERIFY(TestSupport::waitUntil([&] { return !bar->overlay(); }, 3000));
        QVERIFY(TestSupport::waitUntil([&] { return !views->exists(); }, 3000));
    }

    void keptWhileShownAndForAWhileAfter() {
        QSignalSpy presented(bar.get(), &OverlayOnDemand::presented);
        bar->show(false);
        QVERIFY(bar->isVisible());
        QPointer<Overlay> window = bar->overlay();
        QTest::qWait(500);  // longer than the idle time: shown, so kept
        QCOMPARE(bar->overlay(), window.data());
        QVERIFY(TestSupport::waitUntil([&] { return presented.count() == 1; }, 3000));

        bar->hide();
        QTest::qWait(150);
        bar->prepare();  // the next pair's first tap, within the idle time
        bar->show(true);
        QCOMPARE(bar->overlay(), window.data());
        bar->hide();
        QVERIFY(window);
        QVERIFY(TestSupport::waitUntil([&] { return window.isNull(); }, 3000));
        QVERIFY(TestSupport::waitUntil([&] { return !views->exists(); }, 3000));

        bar->show(false);  // made anew
        QVERIFY(bar->isVisible());
        QVERIFY(views->exists());
        const QStringList warnings = h->takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestBarOnDemand)
#include "test_bar_on_demand.moc"
