// The shared components loaded offscreen: their edge cases, their colours in both appearances
// and that a switch recolours them without rebuilding. Any QML warning fails the test.
#include "tests/support/FocusWalk.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>

namespace {
QColor pixel(const QImage& img, QPointF p) { return img.pixelColor(p.toPoint()); }
QPointF centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The contrast ratio of two colours (WCAG: relative luminance, (lighter + 0.05) / (darker + 0.05)).
double contrast(const QColor& a, const QColor& b) {
    auto lum = [](const QColor& c) {
        auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
}  // namespace

class TestComponents : public QObject {
    Q_OBJECT
    std::unique_ptr<QmlHarness> h;

private slots:
    void init() { h = std::make_unique<QmlHarness>(); }
    void cleanup() {
        const QStringList w = h->takeWarnings();
        h.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    // No option matches: nothing selected; a tap anywhere on a segment (not only its text) picks
    // it; tapping the selected one picks it again.
    void segmentedPicks() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item {
    id: root
    width: 320; height: 60
    property string chosen: "none"
    property int picks: 0
    Segmented { objectName: "seg"; width: 320; options: [["a", "甲"], ["b", "乙乙乙"], ["c", "丙"]]
                value: root.chosen; onPicked: v => { root.chosen = v; root.picks++ } }
})");
        QVERIFY(root);
        auto* s0 = h->find<QQuickItem>(QStringLiteral("segment0"));
        auto* s1 = h->find<QQuickItem>(QStringLiteral("segment1"));
        auto* s2 = h->find<QQuickItem>(QStringLiteral("segment2"));
        QVERIFY(s0 && s1 && s2);
        for (auto* s : {s0, s1, s2})
            QVERIFY(!s->property("selected").toBool());
        // the segments share the row equally although their titles differ
        QCOMPARE(s0->width(), s1->width());
        QVERIFY(qAbs(s0->width() * 3 + 3 * 2 + 6 - 320) < 0.01);

        const QPointF edge = s1->mapToScene(QPointF(3, s1->height() - 3));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, edge.toPoint());
        QCOMPARE(root->property("chosen").toString(), QStringLiteral("b"));
        QVERIFY(s1->property("selected").toBool());
        QVERIFY(!s0->property("selected").toBool());
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, centreOf(s1).toPoint());
        QCOMPARE(root->property("picks").toInt(), 2);
        QCOMPARE(root->property("chosen").toString(), QStringLiteral("b"));

        // selected: segmentOn behind it; the others show the track
        const QImage img = h->grab();
        QCOMPARE(pixel(img, s1->mapToScene(QPointF(4, s1->height() / 2))).name(), QStringLiteral("#ffffff"));
        QCOMPARE(pixel(img, s0->mapToScene(QPointF(4, s0->height() / 2))).name(), QStringLiteral("#efe8de"));
    }

    void segmentedOneOption() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item { width: 200; height: 50
    Segmented { objectName: "seg"; width: 200; options: [["only", "唯一"]]; value: "only" } })");
        QVERIFY(root);
        auto* s0 = h->find<QQuickItem>(QStringLiteral("segment0"));
        QVERIFY(s0);
        QCOMPARE(s0->width(), 200.0 - 6);
        QVERIFY(s0->property("selected").toBool());
    }

    // A disabled primary button takes no clicks and shows muted text on the control colour;
    // enabling it restores the accent fill at once.
    void primaryButtonDisabled() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item { id: root; width: 200; height: 60
    property int clicks: 0
    PrimaryButton { objectName: "button"; title: "開始"; enabled: false; onAction: root.clicks++ } })");
        QVERIFY(root);
        auto* button = h->find<QQuickItem>(QStringLiteral("button"));
        QVERIFY(button);
        const QPoint edge = button->mapToScene(QPointF(3, button->height() / 2)).toPoint();
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, edge);
        QCOMPARE(root->property("clicks").toInt(), 0);
        QCOMPARE(pixel(h->grab(), edge).name(), QStringLiteral("#dcd2c2"));

        button->setProperty("enabled", true);
        QCOMPARE(pixel(h->grab(), edge).name(), QStringLiteral("#e07800"));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, edge);
        QCOMPARE(root->property("clicks").toInt(), 1);
        // 14 bold label, 20/8 padding
        auto* label = button->childItems().at(1);
        QCOMPARE(button->width(), label->implicitWidth() + 40);
        QCOMPARE(label->property("color").value<QColor>().name(), QStringLiteral("#1c1c1e"));
    }

    void secondaryButtonClicks() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item { id: root; width: 200; height: 60
    property int clicks: 0
    SecondaryButton { objectName: "button"; title: "稍後"; onAction: root.clicks++ } })");
        QVERIFY(root);
        auto* button = h->find<QQuickItem>(QStringLiteral("button"));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, centreOf(button).toPoint());
        QCOMPARE(root->property("clicks").toInt(), 1);
        QCOMPARE(pixel(h->grab(), button->mapToScene(QPointF(3, button->height() / 2))).name(), QStringLiteral("#dcd2c2"));
    }

    // Each button from the keyboard: Tab gives it the focus (a disabled one is passed by), Space,
    // Return and Enter press it once (not a held key's repeats, not with Control), Escape does not;
    // the ring shows only while it has the focus, and stands out of every background it sits on
    // (3:1 at least) in both appearances.
    void buttonsFromTheKeyboard_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("primary") << "PrimaryButton { title: \"開始\"";
        QTest::newRow("secondary") << "SecondaryButton { title: \"稍後\"";
        QTest::newRow("face") << "FaceButton { title: \"送出\"";
        QTest::newRow("face outlined") << "FaceButton { title: \"寫信\"; fill: Theme.cardBg; textColor: Theme.accent; outline: Theme.accent; outlineWidth: 1.5";
    }
    void buttonsFromTheKeyboard() {
        QFETCH(QString, button);
        const QString source = QStringLiteral(R"(
import QtQuick
import Shuojian.Common
Column { id: root; width: 300; spacing: 12; padding: 12
    property int presses: 0
    property int others: 0
    PrimaryButton { objectName: "off"; title: "停用"; enabled: false; onAction: root.others++ }
    Rectangle { objectName: "window"; width: 200; height: 50; color: Theme.windowBg
        %1; objectName: "b0"; x: 20; y: 12; onAction: root.presses++ } }
    Rectangle { objectName: "card"; width: 200; height: 50; color: Theme.cardBg
        %1; objectName: "b1"; x: 20; y: 12; onAction: root.others++ } }
    Rectangle { objectName: "sidebar"; width: 200; height: 50; color: Theme.sidebarBg
        %1; objectName: "b2"; x: 20; y: 12; onAction: root.others++ } }
})").arg(button);
        QQuickItem* root = h->loadSource(source.toUtf8());
        QVERIFY(root);
        h->window().resize(300, int(root->implicitHeight()));
        h->window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h->window()));
        auto* b0 = h->find<QQuickItem>(QStringLiteral("b0"));
        QVERIFY(b0);
        QQuickWindow& w = h->window();
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), b0);
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(&w, key);
        QCOMPARE(root->property("presses").toInt(), 3);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QCoreApplication::sendEvent(&w, &repeat);
        QTest::keyClick(&w, Qt::Key_Space, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_Escape);
        QCOMPARE(root->property("presses").toInt(), 3);
        QCOMPARE(root->property("others").toInt(), 0);

        for (bool dark : {false, true}) {
            h->desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            for (const char* name : {"b0", "b1", "b2"}) {
                auto* b = h->find<QQuickItem>(QString::fromLatin1(name));
                b->forceActiveFocus(Qt::TabFocusReason);
                const QImage img = h->grab();
                // The ring runs 4 outside the button, 2 wide: at 3 to the left of its middle; the
                // background a little further out.
                const QColor ring = pixel(img, b->mapToScene(QPointF(-3, b->height() / 2)));
                const QColor bg = pixel(img, b->mapToScene(QPointF(-10, b->height() / 2)));
                QVERIFY2(contrast(ring, bg) >= 3.0, qPrintable(QStringLiteral("%1 %2: ring %3 on %4, %5:1").arg(name, dark ? "dark" : "light",
                    ring.name(), bg.name()).arg(contrast(ring, bg), 0, 'f', 2)));
                // Nothing drawn there while another has the focus.
                h->find<QQuickItem>(QString::fromLatin1(name == QByteArray("b0") ? "b1" : "b0"))->forceActiveFocus(Qt::TabFocusReason);
                QCOMPARE(pixel(h->grab(), b->mapToScene(QPointF(-3, b->height() / 2))), bg);
            }
        }
    }

    // A chooser is one Tab stop, as a radio group: Tab comes to its chosen option (the first while
    // none is); the arrows move and choose, stopping at the ends; Space and Enter choose. Tab and
    // Shift+Tab go on to the chooser's neighbours from whichever option has the focus, also where
    // the caller kept its value (`keep`: it does not take what was picked).
    void segmentedFromTheKeyboard_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("caller takes the pick") << false;
        QTest::newRow("caller keeps its value") << true;
    }
    void segmentedFromTheKeyboard() {
        QFETCH(bool, keep);
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Column { id: root; width: 320; spacing: 10
    property string chosen: "none"
    property bool keep: false
    property var picks: []
    SecondaryButton { objectName: "before"; title: "前" }
    Segmented { objectName: "seg"; width: 320; options: [["a", "甲"], ["b", "乙"], ["c", "丙"]]
                value: root.chosen; onPicked: v => { root.picks = root.picks.concat([v]); if (!root.keep) root.chosen = v } }
    SecondaryButton { objectName: "after"; title: "後" } })");
        QVERIFY(root);
        QQuickWindow& w = h->window();
        w.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto name = [&] { return w.activeFocusItem() ? w.activeFocusItem()->objectName() : QString(); };
        auto picks = [&] { return root->property("picks").toStringList(); };
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("before"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("segment0"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("after"));
        root->setProperty("chosen", QStringLiteral("b"));
        root->setProperty("keep", keep);
        QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(), QStringLiteral("segment1"));
        QVERIFY(picks().isEmpty());

        QTest::keyClick(&w, Qt::Key_Right);
        QCOMPARE(name(), QStringLiteral("segment2"));
        QCOMPARE(picks(), QStringList{"c"});
        QCOMPARE(root->property("chosen").toString(), keep ? QStringLiteral("b") : QStringLiteral("c"));
        QTest::keyClick(&w, Qt::Key_Right);  // stays at the end, choosing nothing more
        QCOMPARE(name(), QStringLiteral("segment2"));
        QCOMPARE(picks().size(), 1);
        // To a screen reader the options are radio buttons, the chosen one checked.
        QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(w.activeFocusItem());
        QVERIFY(focused);
        QCOMPARE(focused->role(), QAccessible::RadioButton);
        QCOMPARE(focused->state().checked, !keep);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("丙"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("after"));
        QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(), keep ? QStringLiteral("segment1") : QStringLiteral("segment2"));

        QTest::keyClick(&w, Qt::Key_Up);
        if (!keep)
            QTest::keyClick(&w, Qt::Key_Up);
        QCOMPARE(name(), QStringLiteral("segment0"));
        QCOMPARE(picks().last(), QStringLiteral("a"));
        QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(), QStringLiteral("before"));
        // Space and Enter choose the focused option: the chosen one, where Tab comes in.
        QTest::keyClick(&w, Qt::Key_Tab);
        const QString chosen = keep ? QStringLiteral("b") : QStringLiteral("a");
        const qsizetype n = picks().size();
        QTest::keyClick(&w, Qt::Key_Space);
        QTest::keyClick(&w, Qt::Key_Return);
        QCOMPARE(picks().mid(n), (QStringList{chosen, chosen}));
    }

    // Hidden or disabled with the focus (its card closed), a control lets the focus go on to the
    // first control after the part that still shows; with nothing left the focus leaves it.
    void focusKeeperMovesOffWhatHides() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Column { width: 200; spacing: 4
    FocusKeeper {}
    SecondaryButton { objectName: "first"; title: "一" }
    Column { objectName: "card"
        SecondaryButton { objectName: "inCard"; title: "二" } }
    SecondaryButton { objectName: "after"; title: "三" } })");
        QVERIFY(root);
        QQuickWindow& w = h->window();
        w.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* inCard = h->find<QQuickItem>(QStringLiteral("inCard"));
        auto* after = h->find<QQuickItem>(QStringLiteral("after"));
        auto* first = h->find<QQuickItem>(QStringLiteral("first"));
        inCard->forceActiveFocus(Qt::TabFocusReason);
        h->find<QQuickItem>(QStringLiteral("card"))->setVisible(false);
        h->settle();
        QCOMPARE(w.activeFocusItem(), after);
        after->setEnabled(false);
        h->settle();
        QCOMPARE(w.activeFocusItem(), first);  // round to the top
        first->setVisible(false);
        h->settle();
        QVERIFY(w.activeFocusItem() == nullptr || !w.activeFocusItem()->inherits("QQuickItem") ||
                w.activeFocusItem() == w.contentItem() || w.activeFocusItem() == root);
    }

    // A section with no control left keeps the focus on its heading, with a ring; Tab and Shift+Tab
    // go on from there to the heading's neighbours (not to the window's first or last control), and
    // the heading is no stop once the focus has left it. A control that shows in the section again
    // (a loader's new item) takes the focus from the heading.
    void focusKeeperWaitsOnASectionHeading() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Column { id: root; width: 300; spacing: 8; padding: 10
    property bool made: false
    FocusKeeper {}
    SecondaryButton { objectName: "before"; title: "前" }
    Column { objectName: "section"; width: 300; spacing: 8
        property Item focusHeading: heading
        Text { id: heading; objectName: "heading"; text: "標題"; Accessible.role: Accessible.Heading; Accessible.name: text }
        SecondaryButton { objectName: "inSection"; title: "二" }
        Loader { active: root.made; sourceComponent: SecondaryButton { objectName: "made"; title: "新" } } }
    SecondaryButton { objectName: "after"; title: "後" } })");
        QVERIFY(root);
        QQuickWindow& w = h->window();
        w.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto* heading = h->find<QQuickItem>(QStringLiteral("heading"));
        auto* inSection = h->find<QQuickItem>(QStringLiteral("inSection"));
        QVERIFY(heading && inSection);
        // The section's one control goes with the focus on it: the focus waits on the heading.
        auto strand = [&] {
            inSection->setVisible(true);
            inSection->forceActiveFocus(Qt::TabFocusReason);
            inSection->setVisible(false);
            h->settle();
            QCOMPARE(w.activeFocusItem(), heading);
            const QStringList ring = FocusWalk::ringProblems(w, heading, QRectF(0, 0, w.width(), w.height()));
            QVERIFY2(ring.isEmpty(), qPrintable(ring.join(u'\n')));
        };
        auto name = [&] { return w.activeFocusItem() ? w.activeFocusItem()->objectName() : QString(); };
        strand();
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("after"));
        QStringList problems;
        QCOMPARE(FocusWalk::describe(FocusWalk::cycle(w, false, 10, &problems)), (QStringList{"Button|前", "Button|後"}));
        QCOMPARE(problems, QStringList());
        strand();
        QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(name(), QStringLiteral("before"));

        strand();
        root->setProperty("made", true);
        QTRY_COMPARE(name(), QStringLiteral("made"));
        QVERIFY(!heading->activeFocusOnTab());
    }

    // The tick keeps its 22 × 22 size whichever way it is switched.
    void checkMarkKeepsSize() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item { width: 40; height: 40
    CheckMark { objectName: "mark"; x: 9; y: 9; on: false } })");
        QVERIFY(root);
        auto* mark = h->find<QQuickItem>(QStringLiteral("mark"));
        const QPoint centre = centreOf(mark).toPoint();
        const QPoint ring = mark->mapToScene(QPointF(11, 1)).toPoint();
        for (bool on : {false, true, false, true}) {
            mark->setProperty("on", on);
            QCOMPARE(mark->width(), 22.0);
            QCOMPARE(mark->height(), 22.0);
            QCOMPARE(h->find<QQuickItem>(QStringLiteral("filled"))->isVisible(), on);
            QCOMPARE(h->find<QQuickItem>(QStringLiteral("outline"))->isVisible(), !on);
            const QImage img = h->grab();
            // filled: green under the tick's edge; empty: the ring in checkOff, the page inside
            QCOMPARE(pixel(img, ring).name(), on ? QStringLiteral("#2e9e5b") : QStringLiteral("#c9bda9"));
            if (!on)
                QCOMPARE(pixel(img, centre).name(), QStringLiteral("#ffffff"));
        }
    }

    void logoTitleSizes_data() {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("font");
        QTest::newRow("40") << 40.0 << 22.0;
        QTest::newRow("20") << 20.0 << 11.0;
        QTest::newRow("64") << 64.0 << 35.2;
    }
    void logoTitleSizes() {
        QFETCH(double, size);
        QFETCH(double, font);
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Item { width: 300; height: 80
    property real s: 40
    LogoTitle { objectName: "logo"; size: parent.s } })", {{QStringLiteral("s"), size}});
        QVERIFY(root);
        auto* icon = h->find<QQuickItem>(QStringLiteral("icon"));
        auto* title = h->find<QQuickItem>(QStringLiteral("title"));
        QVERIFY(icon && title);
        QVERIFY(TestSupport::waitUntil([&] { return icon->property("status").toInt() == 1; }));  // Ready
        QCOMPARE(icon->width(), size);
        QCOMPARE(icon->height(), size);
        QVERIFY(qAbs(title->property("font").value<QFont>().pixelSize() - font) <= 0.5);
        QCOMPARE(title->property("text").toString(), QStringLiteral("說箋"));
        QCOMPARE(title->x() - (icon->x() + icon->width()), 10.0);
    }

    // A switch of the desktop's scheme recolours the same items: nothing is rebuilt.
    void darkWithoutRebuild() {
        QQuickItem* root = h->loadSource(R"(
import QtQuick
import Shuojian.Common
Column { width: 300; spacing: 10
    Card { objectName: "card"; Text { text: "卡片"; color: Theme.text } }
    AlertCard { objectName: "alert"; Text { text: "警告" } }
    PrimaryButton { objectName: "button"; title: "好" }
    CheckMark { objectName: "mark" } })");
        QVERIFY(root);
        root->setHeight(root->implicitHeight());
        h->window().resize(300, int(root->implicitHeight()));
        auto* card = h->find<QQuickItem>(QStringLiteral("card"));
        auto* alert = h->find<QQuickItem>(QStringLiteral("alert"));
        auto* button = h->find<QQuickItem>(QStringLiteral("button"));
        auto* mark = h->find<QQuickItem>(QStringLiteral("mark"));
        QCOMPARE(card->width(), 300.0);  // fill width
        const QPoint cardIn = card->mapToScene(QPointF(card->width() - 8, card->height() / 2)).toPoint();
        const QPoint cardEdge = card->mapToScene(QPointF(card->width() / 2, 0.2)).toPoint();
        const QPoint alertIn = alert->mapToScene(QPointF(alert->width() - 8, alert->height() / 2)).toPoint();
        const QPoint buttonIn = button->mapToScene(QPointF(3, button->height() / 2)).toPoint();
        const QPoint ring = mark->mapToScene(QPointF(11, 1)).toPoint();

        QImage img = h->grab();
        QCOMPARE(pixel(img, cardIn).name(), QStringLiteral("#ffffff"));
        QCOMPARE(pixel(img, cardEdge).name(), QStringLiteral("#eadfce"));
        // white under accent at 8 %: (255·0.92 + 224·0.08, 255·0.92 + 120·0.08, 255·0.92)
        QVERIFY(qAbs(pixel(img, alertIn).green() - 244) <= 2);
        QCOMPARE(pixel(img, buttonIn).name(), QStringLiteral("#e07800"));
        QCOMPARE(pixel(img, ring).name(), QStringLiteral("#c9bda9"));

        h->desktop().setScheme(SystemAppearance::Scheme::dark);
        img = h->grab();
        QCOMPARE(h->find<QQuickItem>(QStringLiteral("card")), card);
        QCOMPARE(pixel(img, cardIn).name(), QStringLiteral("#1c1c1e"));
        QCOMPARE(pixel(img, cardEdge).name(), QStringLiteral("#2e2e31"));
        QVERIFY(qAbs(pixel(img, alertIn).red() - int(28 * 0.92 + 255 * 0.08)) <= 2);
        QCOMPARE(pixel(img, buttonIn).name(), QStringLiteral("#ff8a00"));
        QCOMPARE(pixel(img, ring).name(), QStringLiteral("#55555a"));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestComponents)
#include "test_components.moc"
