// The palette and the appearance rule: every colour's two values, the setting against the
// desktop's scheme, and live switches.
#include "common/Theme.h"
#include "platform/appearance/FakeAppearance.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using Scheme = SystemAppearance::Scheme;

// Checks how a theme picks between two palettes and when it announces a change. Each test builds a
// settings store, a fake desktop and a theme reading both, then alters the store or the desktop
// and looks at the theme's colours, its dark flag and the count of its changed signal. The data
// functions feed rows to the test of the same name. The temporary folder is shared by the whole
// run, so the settings file is deleted before each test function and each row.
class TestTheme : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString settingsPath() const { return dir_.filePath(QStringLiteral("settings.json")); }

private slots:
    void init() { QFile::remove(settingsPath()); }

    void colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        const char* rows[][3] = {
            {"accent", "#ff8a00", "#e07800"},     {"windowBg", "#0f0f10", "#f6f1e8"},
            {"sidebarBg", "#1a1a1c", "#efe7da"},  {"cardBg", "#1c1c1e", "#ffffff"},
            {"cardBorder", "#2e2e31", "#eadfce"}, {"text", "#f2f2f3", "#2b241c"},
            {"muted", "#9aa0a6", "#7c7062"},      {"control", "#2a2a2d", "#dcd2c2"},
            {"segmentTrack", "#2a2a2d", "#efe8de"}, {"segmentOn", "#3a3a3d", "#ffffff"},
            {"inset", "#26262a", "#f3ece0"},      {"checkOff", "#55555a", "#c9bda9"},
            // fixed: the same in both appearances
            {"success", "#2e9e5b", "#2e9e5b"},    {"onAccent", "#1c1c1e", "#1c1c1e"},
            {"barFill", "#1f1d1b", "#1f1d1b"},
        };
        for (auto& r : rows)
            QTest::newRow(r[0]) << r[0] << r[1] << r[2];
    }
    // Each colour read the way views read it: a property of the theme object.
    void colours() {
        QFETCH(QString, name);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        // The theme goes on reacting to both objects after it is built, so they are declared first
        // and, as locals, destroyed after it.
        Defaults defaults(settingsPath());
        FakeAppearance system;
        Theme theme(defaults, system);
        // One theme object goes through both settings, so the second pass also shows that a live
        // theme swaps its colours.
        for (const char* setting : {"dark", "light"}) {
            defaults.set(QStringLiteral("appearance"), QString::fromLatin1(setting));
            // property() gives an invalid QVariant for a name the object lacks, so a colour that
            // is not exposed fails here under its own name.
            const QVariant v = theme.property(name.toLatin1().constData());
            QVERIFY2(v.isValid(), qPrintable(name));
            const QColor c = v.value<QColor>();
            // name() yields #rrggbb without alpha, which is why opacity is compared separately.
            QCOMPARE(c.name(), QString::fromLatin1(setting) == QLatin1String("dark") ? dark : light);
            QCOMPARE(c.alphaF(), 1.0);
            // A default-constructed QColor is also named #000000 and opaque; only its spec tells
            // it from a real black.
            QCOMPARE(c.spec(), QColor::Rgb);
        }
    }

    void appearance_data() {
        QTest::addColumn<QVariant>("setting");  // invalid = absent
        QTest::addColumn<int>("desktop");
        QTest::addColumn<bool>("dark");
        const auto s = [](const char* v) { return QVariant(QString::fromLatin1(v)); };
        // The scheme travels through the table as an int and is cast back in appearance().
        const int nopref = int(Scheme::noPreference), dk = int(Scheme::dark), lt = int(Scheme::light);
        QTest::newRow("dark over a light desktop") << s("dark") << lt << true;
        QTest::newRow("light over a dark desktop") << s("light") << dk << false;
        QTest::newRow("system, dark desktop") << s("system") << dk << true;
        QTest::newRow("system, light desktop") << s("system") << lt << false;
        // A desktop without a preference counts as light.
        QTest::newRow("system, no answer") << s("system") << nopref << false;
        QTest::newRow("absent, dark desktop") << QVariant() << dk << true;
        // The value is matched with its case. It takes both desktops to show this: light gives
        // false, so "Dark" is not read as dark, and dark gives true, so it is not read as light.
        QTest::newRow("Dark is system (light desktop)") << s("Dark") << lt << false;
        QTest::newRow("Dark is system (dark desktop)") << s("Dark") << dk << true;
        QTest::newRow("unknown is system") << s("night") << dk << true;
        QTest::newRow("a number is system") << QVariant(1) << lt << false;
    }
    void appearance() {
        QFETCH(QVariant, setting);
        QFETCH(int, desktop);
        QFETCH(bool, dark);
        Defaults defaults(settingsPath());
        if (setting.isValid())
            defaults.set(QStringLiteral("appearance"), setting);
        FakeAppearance system;
        // Set before the theme exists, so this covers the state read at construction;
        // desktopSwitch covers later changes.
        system.setScheme(Scheme(desktop));
        Theme theme(defaults, system);
        QCOMPARE(theme.dark(), dark);
        QCOMPARE(theme.cardBg().name(), dark ? QStringLiteral("#1c1c1e") : QStringLiteral("#ffffff"));
    }

    // The desktop switching its scheme recolours a "system" theme at once and leaves a fixed one.
    void desktopSwitch() {
        Defaults defaults(settingsPath());
        FakeAppearance system;
        Theme theme(defaults, system);
        // The count is never reset, so each comparison below is a running total.
        QSignalSpy spy(&theme, &Theme::changed);
        QVERIFY(!theme.dark());
        system.setScheme(Scheme::dark);
        QCOMPARE(spy.count(), 1);
        QVERIFY(theme.dark());
        QCOMPARE(theme.accent().name(), QStringLiteral("#ff8a00"));
        system.setScheme(Scheme::noPreference);
        QCOMPARE(spy.count(), 2);
        QVERIFY(!theme.dark());

        // The theme already shows light because the desktop has no preference, so fixing it to
        // light changes nothing visible. The desktop's turn to dark is then ignored, and the total
        // stays at 2.
        defaults.set(QStringLiteral("appearance"), QStringLiteral("light"));
        system.setScheme(Scheme::dark);
        QVERIFY(!theme.dark());
        QCOMPARE(spy.count(), 2);
        // back to following the desktop, which is dark by now
        defaults.set(QStringLiteral("appearance"), QStringLiteral("system"));
        QVERIFY(theme.dark());
        QCOMPARE(spy.count(), 3);
    }

    // Changing the setting applies it without a call; applyAppearance reads it again.
    void settingSwitch() {
        Defaults defaults(settingsPath());
        FakeAppearance system;
        Theme theme(defaults, system);
        QSignalSpy spy(&theme, &Theme::changed);
        defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
        QVERIFY(theme.dark());
        QCOMPARE(theme.appearance(), Theme::Appearance::dark);
        // Without the key the theme falls back to system, and the untouched fake desktop makes
        // that light: the second change after the one to dark.
        defaults.remove(QStringLiteral("appearance"));
        QVERIFY(!theme.dark());
        QCOMPARE(theme.appearance(), Theme::Appearance::system);
        theme.applyAppearance();  // nothing changed: no second announcement
        QCOMPARE(spy.count(), 2);
    }
};

SHUOJIAN_TEST_MAIN(TestTheme)
#include "test_theme.moc"
