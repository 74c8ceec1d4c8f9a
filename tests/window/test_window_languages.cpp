// The main window's pages and cards, the first-run guide's six steps and its test dictation, in
// every interface language through the program's own text tables, at their fixed widths (the
// 860-point main window, the guide's own size): every text must show whole (none elided, cut or
// reaching out of its box). With SHUOJIAN_SHOTS_DIR set, every state is also saved there as a
// PNG per language, light and dark.
#include "MainWindowRig.h"
#include "common/L10n.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "platform/permissions/FakePermissionReader.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/LanguagePass.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/onboarding/Onboarding.h"
#include "window/permissions/Permissions.h"
#include "window/settings/UserSettings.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <functional>

namespace {

// The scrolling page of the main window; none in the guide.
QQuickItem* flickableIn(QQuickItem* from) {
    if (from->inherits("QQuickFlickable"))
        return from;
    for (QQuickItem* c : from->childItems())
        if (QQuickItem* f = flickableIn(c))
            return f;
    return nullptr;
}

}  // namespace

class TestWindowLanguages : public QObject {
    Q_OBJECT

    LanguagePass pass;

    void look(QQuickWindow* w, QmlHarness& qml, bool dark, const QString& name) {
        qml.settle(60);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // items a page let go of
        if (!dark)
            pass.check(*w, name);
        if (!pass.shots.isEmpty()) {
            QDir().mkpath(pass.shots);
            // A page is shot at its own height (the sidebar keeps to the window's foot).
            const int tall = w->height();
            QQuickItem* page = w != &qml.window() ? flickableIn(w->contentItem()) : nullptr;
            if (page) {
                w->resize(w->width(), qMax(640, int(TextFit::textBottom(page)) + 40));
                qml.settle(60);
            }
            const QImage shot = w->grabWindow();
            if (w->height() != tall) {
                w->resize(w->width(), tall);
                qml.settle(60);
            }
            QVERIFY(shot.save(QStringLiteral("%1/%2-%3-%4.png").arg(pass.shots, name, pass.language, dark ? "dark" : "light")));
        }
    }

private slots:
    void mainWindow_data() { TextFit::languageRows(); }
    void mainWindow() {
        QVERIFY(pass.begin());
        for (bool dark : pass.appearances()) {
            MainWindowRig rig(false /* no speech recogniser, as on Linux */, pass.language, TextFit::tables());
            rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(dark ? "dark" : "light"));
            rig.qml.theme().applyAppearance();
            rig.dict.lastText = QStringLiteral("Meeting at three, bring the laptop.");
            rig.usage.todayUnits = 1234567;
            // The service offers translation, so the settings page shows the output-language card.
            rig.usage.raw = {{QStringLiteral("week_report"), QVariantMap{{QStringLiteral("units"), 12000}, {QStringLiteral("up_pct"), 12}}},
                             {QStringLiteral("tr"), QVariantMap{{QStringLiteral("on"), true}}}};
            rig.recent.list = {RecentRow{QStringLiteral("t1"), 1.7e9, QStringLiteral("A sentence"), RecentRow::Kind::text, std::nullopt},
                               RecentRow{QStringLiteral("q.m4a"), 1.7e9 - 60, {}, RecentRow::Kind::undelivered, QStringLiteral("q.m4a")}};
            // The announcement's download page goes through the pages' links (which open until a
            // state below finds no browser).
            rig.announce.links = &rig.actions.links();
            QQuickWindow* w = rig.open(3000);
            QVERIFY(w);
            // Home in its calm state, then with every warning, chip and card it can show.
            rig.go(MainNav::home);
            look(w, rig.qml, dark, QStringLiteral("main-home"));
            rig.perm.showRepair = true;
            rig.perm.micBad = true;
            rig.perm.axBad = true;
            rig.perm.dictationOn = true;
            rig.perm.tapFailed = true;
            rig.perm.recheckFailed = true;
            rig.usage.online = false;
            rig.announce.hasNotice = true;
            rig.announce.noticeId = QStringLiteral("n1");
            rig.announce.notice = {{QStringLiteral("title"), QStringLiteral("New")}, {QStringLiteral("body"), QStringLiteral("Details")}};
            rig.announce.hasUpdate = true;
            rig.announce.canUpdate = true;
            rig.announce.updateVersionText = QStringLiteral("1.2");
            rig.announce.updateNotes = {QStringLiteral("Fixed placing"), QStringLiteral("Faster")};
            rig.updates.available = true;
            rig.updates.newVersion = QStringLiteral("1.2");
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-home-warnings"));
            // The X display's hotkey warning tells the user to press the button beside it: by the
            // label that button shows in this language.
            {
                QQuickItem* warning = QmlHarness::findItem(w->contentItem(), QStringLiteral("hotkeyWarning"));
                QQuickItem* button = QmlHarness::findItem(w->contentItem(), QStringLiteral("requestListen"));
                QVERIFY(warning && button);
                const QString label = button->property("text").toString();
                QStringList texts;
                for (QQuickItem* t : warning->findChildren<QQuickItem*>())
                    if (t != button && t->objectName() != QLatin1String("recheckOutcome") && t->property("text").isValid())
                        texts << t->property("text").toString();
                QVERIFY2(!label.isEmpty() && texts.filter(label).size() == 1, qPrintable(label + " | " + texts.join(" | ")));
            }
            // A Wayland session whose user may not read the keyboards: warning and card say how.
            rig.perm.listenCommand = QStringLiteral("sudo usermod -aG input \"$USER\"");
            rig.perm.listenOK = false;
            rig.perm.listenBad = true;
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-home-keyboard-group"));
            // No settings program for the card's pane: the card says what to open by hand.
            emit rig.perm.settingsNotOpened(QStringLiteral("ax"));
            rig.perm.listenBad = false;
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-home-settings-miss"));
            // No keyboard at all: the warning says so; a chip's pane missing is said under the chips.
            rig.perm.noKeyboard = true;
            rig.perm.tapFailed = false;
            rig.perm.recheckFailed = false;
            rig.perm.showRepair = false;
            rig.changed();
            emit rig.perm.settingsNotOpened(QStringLiteral("dictation"));
            look(w, rig.qml, dark, QStringLiteral("main-home-no-keyboard"));
            rig.perm.listenCommand.clear();
            rig.perm.listenOK = true;
            rig.perm.noKeyboard = false;
            rig.perm.tapFailed = true;
            rig.perm.recheckFailed = true;
            rig.perm.showRepair = true;
            rig.changed();
            rig.announce.forced = true;
            rig.announce.downloadURL = QStringLiteral("https://example.com/download");
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-home-forced"));
            // No browser for the download page: the card says so, with the address to copy.
            rig.urls.failWith = Error(ErrorDomain::posix, ENOENT, QStringLiteral("xdg-open not found"));
            rig.actions.openUrl(rig.announce.downloadURL, QStringLiteral("download"));
            look(w, rig.qml, dark, QStringLiteral("main-home-forced-unopened"));
            rig.announce.forced = false;
            rig.changed();

            rig.go(MainNav::mine);
            look(w, rig.qml, dark, QStringLiteral("main-my"));
            // A long dictation shown in full: its character count has four digits.
            rig.recent.list.insert(rig.recent.list.begin(),
                                   RecentRow{QStringLiteral("t0"), 1.7e9 + 60, QStringLiteral("Meeting at three. ").repeated(70),
                                             RecentRow::Kind::text, std::nullopt});
            {
                QQuickItem* recentCard = QmlHarness::findItem(w->contentItem(), QStringLiteral("recentCard"));
                QVERIFY(recentCard);
                QObject* list = recentCard->property("list").value<QObject*>();
                QVERIFY(list);
                QMetaObject::invokeMethod(list, "reload");
                QMetaObject::invokeMethod(list, "toggleExpanded", Q_ARG(QString, QStringLiteral("t0")));
            }
            look(w, rig.qml, dark, QStringLiteral("main-my-long"));
            rig.recent.list.erase(rig.recent.list.begin());
            rig.sync.available = true;
            emit rig.sync.availableChanged();
            rig.updates.checking = true;
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-my-synced"));

            // The vocabulary card opened, with two terms and the hint of a refused entry.
            QQuickItem* termsCard = QmlHarness::findItem(w->contentItem(), QStringLiteral("termsCard"));
            QVERIFY(termsCard);
            QObject* terms = termsCard->property("terms").value<QObject*>();
            QVERIFY(terms);
            const QStringList added = {QStringLiteral("Tilvero"), QStringLiteral("Kubernetes")};
            for (const QString& t : added)
                QMetaObject::invokeMethod(terms, "add", Q_ARG(QString, t));
            QMetaObject::invokeMethod(terms, "add", Q_ARG(QString, QStringLiteral("a→b")));
            termsCard->setProperty("open", true);
            rig.qml.settle(250);  // the card grows over 150 ms
            look(w, rig.qml, dark, QStringLiteral("main-my-terms"));
            for (const QString& t : added)
                QMetaObject::invokeMethod(terms, "remove", Q_ARG(QString, t));
            termsCard->setProperty("open", false);

            for (const char* mode : {"both", "ctrl"}) {
                rig.settings.set_endMode(QString::fromLatin1(mode));
                rig.go(MainNav::settings);
                look(w, rig.qml, dark, QStringLiteral("main-settings-%1").arg(QString::fromLatin1(mode)));
            }
            // The update card downloading on its own, held for a recording, with a check's result.
            rig.updates.checking = false;
            rig.updates.autoDownload = true;
            rig.updates.postponedForRecording = true;
            rig.updates.lastCheck = QDateTime(QDate(2026, 3, 1), QTime(18, 5));
            rig.updates.result = L10n::text(QStringLiteral("檢查失敗，請稍後再試"));
            rig.changed();
            look(w, rig.qml, dark, QStringLiteral("main-settings-updates"));

            rig.go(MainNav::help);
            QQuickItem* help = QmlHarness::findItem(w->contentItem(), QStringLiteral("helpPage"));
            QVERIFY(help);
            look(w, rig.qml, dark, QStringLiteral("main-help"));
            rig.actions.openUrl(QStringLiteral("https://example.com/saytype/"), QStringLiteral("help.web"));
            look(w, rig.qml, dark, QStringLiteral("main-help-unopened"));
            rig.urls.failWith.reset();
            for (int i = 0; QmlHarness::findItem(help, QStringLiteral("faq%1").arg(i)); ++i) {
                help->setProperty("openQA", i);
                rig.qml.settle(250);  // the answer opens over 150 ms
                look(w, rig.qml, dark, QStringLiteral("main-help-faq%1").arg(i));
            }
            const QStringList warnings = rig.qml.takeWarnings();
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        }
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }

    // The pages' counts in the form their number needs, as drawn: the day's figure's unit, the
    // vocabulary card's title, a recent dictation's length, last week's units and saved time (hours
    // and minutes each in its own form).
    void countsReadInTheirForms_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("n");
        QTest::addColumn<QStringList>("expected");  // unit, vocabulary, recent row, week units, two tiles
        QTest::newRow("en 1") << "en" << 1
                              << QStringList{"word", "My vocabulary · 1 word", "1 character", "1 word", "1 h 1 min", "1 min"};
        QTest::newRow("en 2") << "en" << 2
                              << QStringList{"words", "My vocabulary · 2 words", "2 characters", "2 words", "2 h 2 min", "2 min"};
        QTest::newRow("de 1") << "de" << 1
                              << QStringList{"Zeichen", "Mein Wortschatz · 1 Wort", "1 Zeichen", "1 Zeichen", "1 Std. 1 Min.", "1 Min."};
        QTest::newRow("fr 1") << "fr" << 1
                              << QStringList{"caractère", "Mon vocabulaire · 1 mot", "1 caractère", "1 caractère", "1 h 1 min", "1 min"};
        QTest::newRow("pt 2") << "pt" << 2
                              << QStringList{"caracteres", "Meu vocabulário · 2 palavras", "2 caracteres", "2 caracteres", "2 h 2 min", "2 min"};
        QTest::newRow("zh 1") << "zh" << 1 << QStringList{"字", "我的詞庫・1 個詞", "1 個字", "1 字", "1 小時 1 分", "1 分鐘"};
    }
    void countsReadInTheirForms() {
        QFETCH(int, n);
        QFETCH(QStringList, expected);
        QVERIFY(pass.begin());
        MainWindowRig rig(false, pass.language, TextFit::tables());
        rig.usage.todayUnits = n;
        rig.usage.raw = {{QStringLiteral("week_report"), QVariantMap{{QStringLiteral("units"), n},
                                                                     {QStringLiteral("typing_min"), 61 * n},
                                                                     {QStringLiteral("spoken_sec"), 60 * n}}}};
        rig.recent.list = {RecentRow{QStringLiteral("t1"), 1.7e9, QStringLiteral("x").repeated(n), RecentRow::Kind::text, std::nullopt}};
        QQuickWindow* w = rig.open(3000);
        QVERIFY(w);
        rig.go(MainNav::home);
        QStringList shown;
        auto textOf = [w](const QString& name, QQuickItem* in = nullptr) {
            QQuickItem* item = QmlHarness::findItem(in ? in : w->contentItem(), name);
            return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
        };
        shown << textOf(QStringLiteral("unitsUnit"));
        rig.go(MainNav::mine);
        QQuickItem* termsCard = QmlHarness::findItem(w->contentItem(), QStringLiteral("termsCard"));
        QVERIFY(termsCard);
        QObject* terms = termsCard->property("terms").value<QObject*>();
        QVERIFY(terms);
        for (int i = 0; i < n; ++i)
            QMetaObject::invokeMethod(terms, "add", Q_ARG(QString, QStringLiteral("Term%1").arg(i)));
        rig.qml.settle();
        shown << termsCard->property("title").toString() << textOf(QStringLiteral("rowStatus")) << textOf(QStringLiteral("units"));
        for (const char* tile : {"tile0", "tile1"}) {
            QQuickItem* t = QmlHarness::findItem(w->contentItem(), QString::fromLatin1(tile));
            shown << (t ? textOf(QStringLiteral("value"), t) : QStringLiteral("<no tile>"));
        }
        QCOMPARE(shown, expected);
        // The forms fit where they are drawn, as the other forms do.
        for (bool dark : pass.appearances()) {
            rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(dark ? "dark" : "light"));
            rig.qml.theme().applyAppearance();
            rig.go(MainNav::home);
            look(w, rig.qml, dark, QStringLiteral("counts%1-home").arg(n));
            rig.go(MainNav::mine);
            look(w, rig.qml, dark, QStringLiteral("counts%1-my").arg(n));
        }
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
        const QStringList warnings = rig.qml.takeWarnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void onboarding_data() { TextFit::languageRows(); }
    void onboarding() {
        QVERIFY(pass.begin());
        for (bool dark : pass.appearances()) {
            // The plain guide (with the settings programs missing); the system's dictation on; a
            // Wayland session whose user may not read the keyboards (the group's command on the
            // grants and the test steps); one without any keyboard.
            for (const QString& variant : {QString(), QStringLiteral("-dictation-on"), QStringLiteral("-keyboard-group"),
                                           QStringLiteral("-no-keyboard")}) {
                const bool dictationOn = variant == QLatin1String("-dictation-on");
                const bool noKeyboard = variant == QLatin1String("-no-keyboard");
                const bool listenOK = variant != QLatin1String("-keyboard-group") && !noKeyboard;
                QTemporaryDir dir;
                Defaults defaults(dir.filePath(QStringLiteral("settings.json")));
                auto reader = std::make_shared<FakePermissionReader>();
                if (!listenOK)
                    reader->listenCommand = QStringLiteral("sudo usermod -aG input \"$USER\"");
                FakeProgramLauncher launcher;
                Permissions perm(defaults, reader, launcher,
                                 Permissions::HotkeyLink{[] { return true; }, [] { return true; }, [] { return false; }, [] {}});
                perm.apply(false, false, dictationOn, false, MicState::notDetermined, listenOK, !noKeyboard);
                FakeDictation dictation;
                Onboarding o(defaults, perm, &dictation, Onboarding::Hooks{[] {}, [] {}, [] {}, nullptr});
                QmlHarness h(TextFit::tables());
                LanguagePass::appear(h, dark);
                QQuickItem* root = h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")),
                                             {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&o)}});
                QVERIFY2(root, qPrintable(h.takeWarnings().join('\n')));
                const QString& tag = variant;
                for (int step = 1; step <= 6; ++step) {
                    QCOMPARE(o.step(), step);
                    if (noKeyboard && step != 3 && step != 6) {  // the same as the plain guide's
                        step == 2 ? o.answer(true) : o.next();
                        h.settle();
                        continue;
                    }
                    if (step == 3 && !listenOK && !noKeyboard)  // the group's command copied: its button's other label
                        h.find<QQuickItem>(QStringLiteral("keyboardGroup"))->setProperty("copied", true);
                    look(&h.window(), h, dark, QStringLiteral("onboarding-%1%2").arg(step).arg(tag));
                    if (variant.isEmpty() && (step == 3 || step == 4)) {
                        // No settings program here: each step's button says what to open by hand.
                        perm.openSettings(step == 3 ? QStringLiteral("ax") : QStringLiteral("dictation"));
                        look(&h.window(), h, dark, QStringLiteral("onboarding-%1-settings-miss").arg(step));
                    }
                    if (step == 3 && !listenOK) {
                        // Its box, under the grants not yet given (their rows at their tallest),
                        // stays clear of the bottom bar.
                        const QQuickItem* box = h.find<QQuickItem>(noKeyboard ? QStringLiteral("noKeyboard") : QStringLiteral("keyboardGroup"));
                        const QQuickItem* bar = h.find<QQuickItem>(QStringLiteral("bottomBar"));
                        QVERIFY(box && box->isVisible() && bar);
                        const qreal boxBottom = box->mapToScene(QPointF(0, box->height())).y();
                        if (boxBottom > bar->mapToScene(QPointF(0, 0)).y())
                            pass.problems << QStringLiteral("%1 onboarding-3%2: the keyboard box reaches into the bottom bar (%3 > %4)")
                                            .arg(pass.language, tag).arg(boxBottom).arg(bar->mapToScene(QPointF(0, 0)).y());
                    }
                    if (step == 3) {
                        perm.apply(true, true, dictationOn, false, MicState::authorized, listenOK, !noKeyboard);
                        look(&h.window(), h, dark, QStringLiteral("onboarding-3-granted%1").arg(tag));
                    }
                    if (step == 4 && dictationOn) {
                        o.skip();
                        break;
                    }
                    if (step == 6 && noKeyboard)
                        break;  // its first line is its own; the others are the plain guide's
                    if (step == 6) {
                        // Each outcome line of the test dictation, then all four checks ticked.
                        dictation.set_phase({{QStringLiteral("name"), QStringLiteral("recording")}});
                        look(&h.window(), h, dark, QStringLiteral("onboarding-6-recording%1").arg(tag));
                        dictation.set_level(0.9f);
                        dictation.set_lastText(QStringLiteral("testing"));
                        look(&h.window(), h, dark, QStringLiteral("onboarding-6-not-placed%1").arg(tag));
                        h.find<QQuickItem>(QStringLiteral("testBox"))->setProperty("text", QStringLiteral("testing."));
                        look(&h.window(), h, dark, QStringLiteral("onboarding-6-all-good%1").arg(tag));
                        break;
                    }
                    step == 2 ? o.answer(true) : o.next();
                    h.settle();
                }
                if (dictationOn) {
                    QCOMPARE(o.step(), 6);
                    look(&h.window(), h, dark, QStringLiteral("onboarding-6-from-skip"));
                }
                const QStringList warnings = h.takeWarnings();
                QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
            }
        }
        QVERIFY2(pass.problems.isEmpty(), qPrintable(pass.problems.join('\n')));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestWindowLanguages)
#include "test_window_languages.moc"
