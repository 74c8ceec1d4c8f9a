// The tray image: state equality, sizes, the label's font sizes, and pixel probes per mode.
#include "app/MenuBarIcon.h"
#include "app/StatusBarController.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QTest>

using MenuBarIcon::Mode;
using MenuBarIcon::State;

namespace {
constexpr double kScale = 4;  // probes sit well inside strokes

// The pixel under a design point (points, y up).
QColor at(const QImage& img, double x, double y) {
    return img.pixelColor(int(x * kScale), int((18 - y) * kScale));
}
int alpha(const QImage& img, double x, double y) { return at(img, x, y).alpha(); }
QImage draw(Mode mode, std::optional<QString> label = std::nullopt, bool dark = false, QColor fg = Qt::black) {
    return MenuBarIcon::render(mode, label, kScale, fg, dark);
}
}  // namespace

class TestMenuBarIcon : public QObject {
    Q_OBJECT
private slots:
    void stateEquality() {
        const State a{Mode::idle, QStringLiteral("EN"), false};
        QCOMPARE(a, (State{Mode::idle, QStringLiteral("EN"), false}));
        QVERIFY(a != (State{Mode::idle, QStringLiteral("EN"), true}));
        QVERIFY(a != (State{Mode::paused, QStringLiteral("EN"), false}));
        QVERIFY((State{Mode::idle, std::nullopt, false}) != (State{Mode::idle, QString(), false}));
        QVERIFY((State{Mode::idle, QStringLiteral("EN"), false}) != (State{Mode::idle, QStringLiteral("JA"), false}));
    }

    void sizes() {
        for (double scale : {1.0, 2.0}) {
            QCOMPARE(MenuBarIcon::render(Mode::idle, QStringLiteral("EN"), scale, Qt::black, false).size(),
                     QSize(int(49 * scale), int(18 * scale)));
            QCOMPARE(MenuBarIcon::render(Mode::recording, std::nullopt, scale, Qt::black, false).size(),
                     QSize(int(18 * scale), int(18 * scale)));
        }
        QVERIFY(!MenuBarIcon::isTemplate(Mode::recording));
        for (Mode m : {Mode::idle, Mode::processing, Mode::paused, Mode::disabled})
            QVERIFY(MenuBarIcon::isTemplate(m));
    }

    void fontSize_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("size");
        QTest::newRow("one CJK character") << QStringLiteral("英") << 12.0;
        QTest::newRow("one letter") << QStringLiteral("E") << 12.0;
        QTest::newRow("two ASCII letters") << QStringLiteral("EN") << 11.0;
        QTest::newRow("two CJK characters") << QStringLiteral("英文") << 9.0;
        QTest::newRow("letter and digit") << QStringLiteral("E1") << 9.0;
        QTest::newRow("three letters") << QStringLiteral("ENG") << 9.0;
        QTest::newRow("empty") << QString() << 9.0;
        QTest::newRow("letter and accented letter") << QStringLiteral("Eé") << 9.0;
        // One flag is one user-perceived character of four code units.
        QTest::newRow("one flag") << QStringLiteral("🇹🇼") << 12.0;
    }
    void fontSize() {
        QFETCH(QString, label);
        QFETCH(double, size);
        QCOMPARE(MenuBarIcon::fontSize(label), size);
    }

    void accent() {
        QCOMPARE(MenuBarIcon::accent(true), QColor(0xFF, 0x8A, 0x00));
        QCOMPARE(MenuBarIcon::accent(false), QColor(0xE0, 0x78, 0x00));
        // Drawn: the recording head takes the accent of the appearance.
        QCOMPARE(at(draw(Mode::recording, std::nullopt, true), 9.0, 11.0).rgba(), QColor(0xFF, 0x8A, 0x00).rgba());
        QCOMPARE(at(draw(Mode::recording, std::nullopt, false), 9.0, 11.0).rgba(), QColor(0xE0, 0x78, 0x00).rgba());
        // Template modes take the foreground.
        QCOMPARE(at(draw(Mode::idle, std::nullopt, true, Qt::white), 9.0, 11.0).rgba(), QColor(Qt::white).rgba());
    }

    void glyphShapes() {
        const QImage idle = draw(Mode::idle);
        const QImage processing = draw(Mode::processing);
        // Filled head against a hollow one with its dots.
        QCOMPARE(alpha(idle, 8.0, 10.0), 255);
        QCOMPARE(alpha(processing, 8.0, 10.0), 0);
        QCOMPARE(alpha(processing, 9.0, 11.2), 255);  // middle dot
        QCOMPARE(alpha(processing, 6.7, 12.0), 255);  // outline
        // Holder (at 250°) and the two sound waves (at 180° and 0°) only outside processing.
        QCOMPARE(alpha(idle, 7.43, 5.28), 255);
        QCOMPARE(alpha(idle, 1.4, 10.5), 255);
        QCOMPARE(alpha(idle, 16.6, 10.5), 255);
        QCOMPARE(alpha(processing, 7.43, 5.28), 0);
        QCOMPARE(alpha(processing, 1.4, 10.5), 0);
        QCOMPARE(alpha(processing, 16.6, 10.5), 0);
        // Stem and base in every mode.
        for (const QImage& img : {idle, processing}) {
            QCOMPARE(alpha(img, 9.0, 4.0), 255);
            QCOMPARE(alpha(img, 10.5, 2.6), 255);
        }
        // Nothing above the waves or in the corners.
        QCOMPARE(alpha(idle, 1.0, 17.0), 0);
        QCOMPARE(alpha(idle, 17.0, 1.0), 0);
    }

    void slashAndGap() {
        const QImage idle = draw(Mode::idle);
        const QImage paused = draw(Mode::paused);
        const QImage disabled = draw(Mode::disabled);
        // On the slash (it crosses the head at (9, 9)).
        QVERIFY(qAbs(alpha(paused, 9.0, 9.0) - 128) <= 3);
        QCOMPARE(alpha(disabled, 9.0, 9.0), 255);
        // Beside the slash, inside the erased gap, over the head: transparent, though the head is filled.
        QCOMPARE(alpha(idle, 9.95, 9.89), 255);
        QCOMPARE(alpha(paused, 9.95, 9.89), 0);
        QCOMPARE(alpha(disabled, 9.95, 9.89), 0);
        // Away from the slash the paused glyph is the idle one at half alpha.
        QVERIFY(qAbs(alpha(paused, 7.2, 14.0) - 128) <= 3);
        QCOMPARE(alpha(disabled, 7.2, 14.0), 255);
        QVERIFY(qAbs(alpha(paused, 1.4, 10.5) - 128) <= 3);
        // The slash runs out to the corner where idle draws nothing.
        QCOMPARE(alpha(idle, 2.6, 15.8), 0);
        QVERIFY(alpha(disabled, 2.6, 15.8) > 200);
    }

    void labelBox() {
        const QString label = QStringLiteral("EN");
        const auto inBox = [](const QImage& img, auto pred) {
            int n = 0;
            for (double x = 23; x <= 47; x += 0.25)
                for (double y = 3; y <= 15; y += 0.25)
                    n += pred(at(img, x, y)) ? 1 : 0;
            return n;
        };
        const auto clear = [](const QColor& c) { return c.alpha() == 0; };
        const auto white = [](const QColor& c) { return c.alpha() == 255 && c.red() == 255 && c.green() == 255 && c.blue() == 255; };

        // Idle: a filled box with the letters cut out.
        const QImage idle = draw(Mode::idle, label);
        QCOMPARE(alpha(idle, 22.0, 9.0), 255);
        QVERIFY(inBox(idle, clear) > 40);
        QCOMPARE(inBox(idle, white), 0);
        // Recording: a filled accent box with white letters, nothing transparent inside.
        const QImage rec = draw(Mode::recording, label);
        QCOMPARE(at(rec, 22.0, 9.0).rgba(), MenuBarIcon::accent(false).rgba());
        QCOMPARE(inBox(rec, clear), 0);
        QVERIFY(inBox(rec, white) > 40);
        // Processing: an outline; inside the outline it is empty but for the letters.
        const QImage proc = draw(Mode::processing, label);
        QCOMPARE(alpha(proc, 21.65, 9.0), 255);
        QCOMPARE(alpha(proc, 23.0, 9.0), 0);
        QVERIFY(inBox(proc, clear) > inBox(proc, [](const QColor& c) { return c.alpha() > 0; }));
        // The letters sit in the box's middle: transparent on both outer edges inside the box.
        QVERIFY(inBox(proc, [](const QColor& c) { return c.alpha() > 200; }) > 40);
        // Paused letters: box at half alpha, letters still cut out.
        const QImage paused = draw(Mode::paused, label);
        QVERIFY(qAbs(alpha(paused, 22.0, 9.0) - 128) <= 3);
        QVERIFY(inBox(paused, clear) > 40);
    }

    void itemImageWithBadge() {
        // The panel's pixmap: the image itself, the dot at its top right.
        const State plain{Mode::idle, std::nullopt, false};
        const State badged{Mode::idle, std::nullopt, true};
        const QImage a = StatusBarController::itemImage(plain, 2, Qt::black, false);
        const QImage b = StatusBarController::itemImage(badged, 2, Qt::black, false);
        QCOMPARE(a.size(), QSize(36, 36));
        QCOMPARE(a, MenuBarIcon::render(Mode::idle, std::nullopt, 2, Qt::black, false));
        const QColor dot = b.pixelColor(15 * 2, 3 * 2);  // centre of the dot at x 12..18
        QCOMPARE(dot.red(), 255);
        QVERIFY(dot.green() < 70 && dot.blue() < 60);
        // The dot changes nothing outside its 6 × 6 points.
        int changed = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ++changed;
                    QVERIFY(x >= 24 && y < 12);
                }
        QVERIFY(changed > 60);
        const QImage labelled = StatusBarController::itemImage(State{Mode::idle, QStringLiteral("EN"), true}, 1, Qt::black, false);
        QCOMPARE(labelled.size(), QSize(49, 18));
        QCOMPARE(labelled.pixelColor(46, 3).red(), 255);  // over the label box's corner
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestMenuBarIcon)
#include "test_menubar_icon.moc"
