// The main window from the keyboard, offscreen: on every page, in states that show the most
// controls, Tab goes once through every control (the sidebar first, then the page from the top)
// and comes back, Shift+Tab goes the same way backwards, nothing clickable lies off the way, each
// stop is a named control to a screen reader and shows one focus ring, whole, with the page
// scrolled to it; Space and Enter press what has the focus, the arrows move within a chooser; and
// every visible text of a page reaches a screen reader.
#include "MainWindowRig.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/permissions/FakePermissionReader.h"
#include "tests/dictation/FakeDictation.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/LanguagePass.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/main/MainNav.h"
#include "window/onboarding/Onboarding.h"
#include "window/permissions/Permissions.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Every state a page shows its controls in: warnings, cards, rows, the opened vocabulary.
void everything(MainWindowRig& rig) {
    rig.dict.lastText = QStringLiteral("今天下午三點開會。");
    rig.perm.showRepair = true;
    rig.perm.micBad = true;
    rig.perm.axBad = true;
    rig.perm.dictationOn = true;
    rig.perm.tapFailed = true;
    rig.announce.hasUpdate = true;
    rig.announce.canUpdate = true;
    rig.announce.updateVersionText = QStringLiteral("1.2");
    rig.announce.hasNotice = true;
    rig.announce.noticeId = QStringLiteral("n1");
    rig.announce.notice = {{QStringLiteral("title"), QStringLiteral("新功能")}, {QStringLiteral("body"), QStringLiteral("說明")}};
    rig.updates.available = true;
    rig.updates.newVersion = QStringLiteral("1.2");
    rig.usage.raw = {{QStringLiteral("week_report"), QVariantMap{{QStringLiteral("units"), 1200}, {QStringLiteral("up_pct"), 12}}},
                     {QStringLiteral("tr"), QVariantMap{{QStringLiteral("on"), true}}}};
    rig.recent.list = {RecentRow{QStringLiteral("t1"), 1.7e9, QStringLiteral("一段話"), RecentRow::Kind::text, std::nullopt},
                       RecentRow{QStringLiteral("q.m4a"), 1.7e9 - 60, {}, RecentRow::Kind::undelivered, QStringLiteral("q.m4a")}};
}

// Presses Tab until `reached` holds, at most `most` times.
bool tabUntil(QQuickWindow& w, const std::function<bool()>& reached, int most = 200) {
    for (int i = 0; i < most && !reached(); ++i)
        QTest::keyClick(&w, Qt::Key_Tab);
    return reached();
}

const QStringList kControlRoles = {QStringLiteral("Button"), QStringLiteral("CheckBox"), QStringLiteral("RadioButton"),
                                   QStringLiteral("Link"), QStringLiteral("EditableText")};

QStringList names(const QList<QQuickItem*>& stops) {
    QStringList out;
    for (QQuickItem* s : stops)
        out << FocusWalk::describe(s).section(u'|', 1);
    return out;
}

}  // namespace

class TestWindowKeyboard : public QObject {
    Q_OBJECT

    LanguagePass pass;

    QQuickWindow* openActive(MainWindowRig& rig) {
        QQuickWindow* w = rig.open(640);
        if (!w)
            return nullptr;
        w->requestActivate();
        return QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

private slots:
    void tabGoesOnceThroughEveryControl_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("full");  // every card and warning the page can show
        QTest::addColumn<bool>("dark");
        for (bool dark : {false, true}) {
            const char* look = dark ? "dark" : "light";
            QTest::addRow("home calm %s", look) << MainNav::home << false << dark;
            QTest::addRow("home warnings %s", look) << MainNav::home << true << dark;
            QTest::addRow("my %s", look) << MainNav::mine << true << dark;
            QTest::addRow("settings %s", look) << MainNav::settings << true << dark;
            QTest::addRow("help %s", look) << MainNav::help << true << dark;
        }
    }
    void tabGoesOnceThroughEveryControl() {
        QFETCH(QString, tab);
        QFETCH(bool, full);
        QFETCH(bool, dark);
        MainWindowRig rig(false);
        rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(dark ? "dark" : "light"));
        rig.qml.theme().applyAppearance();
        if (full)
            everything(rig);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(tab);
        if (tab == MainNav::mine) {
            rig.item(QStringLiteral("termsCard"))->setProperty("open", true);
            QMetaObject::invokeMethod(rig.item(QStringLiteral("termsCard"))->property("terms").value<QObject*>(), "add",
                                      Q_ARG(QString, QStringLiteral("Tilvero")));
            rig.qml.settle(250);
        }
        if (tab == MainNav::help) {
            rig.item(QStringLiteral("helpPage"))->setProperty("openQA", 1);
            rig.qml.settle(250);
        }
        // The window opened with the focus on its page's sidebar entry, which followed the page
        // chosen: the round starts after it.
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|") + tab);
        QStringList problems;
        const QRectF window(0, 0, w->width(), w->height());
        const QList<QQuickItem*> stops = FocusWalk::cycle(*w, false, 300, &problems, [&](QQuickItem* at) {
            rig.qml.settle(0);
            const QString d = FocusWalk::describe(at);
            if (!kControlRoles.contains(d.section(u'|', 0, 0)) || d.section(u'|', 1).isEmpty())
                problems << QStringLiteral("a stop that is no named control: ") + d;
            problems << FocusWalk::ringProblems(*w, at, window);
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + "\nstops: " + FocusWalk::describe(stops).join(", ")));
        // The sidebar first, top to bottom, then the page.
        QStringList order = names(stops);
        for (qsizetype turns = order.size(); turns > 0 && order.first() != QStringLiteral("首頁"); --turns)
            order.prepend(order.takeLast());
        QCOMPARE(order.mid(0, 6), (QStringList{"首頁", "我的", "設定", "使用說明", "複製", "聯絡我們"}));
        QVERIFY(stops.size() > 6);
        const QStringList unreached = FocusWalk::unreached(w->contentItem(), stops, {QStringLiteral("pageScrollBar")});
        QVERIFY2(unreached.isEmpty(), qPrintable(unreached.join('\n')));
        // Backwards: the same stops in the opposite order.
        const QList<QQuickItem*> back = FocusWalk::cycle(*w, true, 300, &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QList<QQuickItem*> reversed(stops.rbegin(), stops.rend());
        QCOMPARE(FocusWalk::describe(back), FocusWalk::describe(reversed));
        QCOMPARE(rig.qml.takeWarnings(), QStringList());
    }

    // A click gives no focus: the focus and its one ring stay where they were (the entry the window
    // opened with).
    void clickShowsNoRing() {
        MainWindowRig rig(false);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(MainNav::settings);
        QQuickItem* toggle = rig.item(QStringLiteral("dockToggle"));
        QVERIFY(toggle);
        // The focus stays on the entries, on the one of the page that shows (it followed the page
        // from 首頁, where the window opened), the one ring with it.
        QQuickItem* entry = w->activeFocusItem();
        QCOMPARE(FocusWalk::describe(entry), QStringLiteral("Button|設定"));
        const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
        rig.qml.settle();
        QVERIFY(!toggle->hasActiveFocus());
        QCOMPARE(w->activeFocusItem(), entry);
        QCOMPARE(FocusWalk::ringProblems(*w, entry, QRectF(0, 0, w->width(), w->height())), QStringList());
        // A click on another entry opens its page, and the focus, on the entries, goes with it.
        QQuickItem* help = rig.item(QStringLiteral("entry3"));
        QTest::mouseClick(w, Qt::LeftButton, {}, help->mapToScene(QPointF(help->width() / 2, help->height() / 2)).toPoint());
        rig.qml.settle();
        QCOMPARE(rig.main->nav().tab(), MainNav::help);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|使用說明"));
        QCOMPARE(FocusWalk::ringProblems(*w, w->activeFocusItem(), QRectF(0, 0, w->width(), w->height())), QStringList());
    }

    // Space and Enter press what has the focus: a sidebar entry opens its page, a switch flips its
    // setting, a chooser's arrows move between its options and Space picks one.
    void spaceAndEnterPressTheFocusedControl() {
        MainWindowRig rig(false);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(MainNav::home);
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|我的"));
        QTest::keyClick(w, Qt::Key_Space);
        rig.qml.settle();
        QCOMPARE(rig.main->nav().tab(), MainNav::mine);
        QTest::keyClick(w, Qt::Key_Tab);  // 設定
        QTest::keyClick(w, Qt::Key_Return);
        rig.qml.settle();
        QCOMPARE(rig.main->nav().tab(), MainNav::settings);

        // The end-mode chooser: one stop, on the chosen option; the arrows move and choose, as in
        // a radio group, and Tab and Shift+Tab go on from there to the controls around it.
        rig.settings.set_endMode(QStringLiteral("both"));
        rig.qml.settle();
        QStringList problems;
        const QList<QQuickItem*> stops = FocusWalk::cycle(*w, false, 300, &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QVERIFY(names(stops).contains(QStringLiteral("兩種都開")));
        QVERIFY(!names(stops).contains(QStringLiteral("停頓自動送出")));
        QVERIFY(tabUntil(*w, [&] { return FocusWalk::describe(w->activeFocusItem()) == QStringLiteral("RadioButton|兩種都開"); }));
        QTest::keyClick(w, Qt::Key_Left);
        QTest::keyClick(w, Qt::Key_Left);
        rig.qml.settle();
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("RadioButton|停頓自動送出"));
        QCOMPARE(rig.settings.endMode(), QStringLiteral("pause"));
        QVERIFY(QAccessible::queryAccessibleInterface(w->activeFocusItem())->state().checked);
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("RadioButton|2 秒"));
        QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("RadioButton|停頓自動送出"));
        QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|聯絡我們"));  // the sidebar's last entry
        QTest::keyClick(w, Qt::Key_Tab);
        QTest::keyClick(w, Qt::Key_Right);
        QTest::keyClick(w, Qt::Key_Space);
        rig.qml.settle();
        QCOMPARE(rig.settings.endMode(), QStringLiteral("ctrl"));

        // A switch: Space flips its setting, a held key's repeats do not flip it back and forth.
        QVERIFY(tabUntil(*w, [&] { return FocusWalk::describe(w->activeFocusItem()) == QStringLiteral("CheckBox|在 Dock 顯示圖示"); }));
        const bool dock = rig.settings.showDock();
        QTest::keyClick(w, Qt::Key_Space);
        rig.qml.settle();
        QCOMPARE(rig.settings.showDock(), !dock);
        QTest::sendKeyEvent(QTest::KeyAction::Press, w, Qt::Key_Space, ' ', Qt::NoModifier);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        QCoreApplication::sendEvent(w, &repeat);
        QTest::sendKeyEvent(QTest::KeyAction::Release, w, Qt::Key_Space, ' ', Qt::NoModifier);
        rig.qml.settle();
        QCOMPARE(rig.settings.showDock(), dock);

        // The language chips: the arrows go through the grid, Enter chooses.
        QVERIFY(tabUntil(*w, [&] { return w->activeFocusItem() && w->activeFocusItem()->objectName().startsWith(QStringLiteral("language_")); }));
        QCOMPARE(w->activeFocusItem()->objectName(), QStringLiteral("language_system"));
        QTest::keyClick(w, Qt::Key_Down);
        QTest::keyClick(w, Qt::Key_Right);
        const QString chip = w->activeFocusItem()->objectName();
        QCOMPARE(chip, QStringLiteral("language_") + rig.actions.languages().at(3).toMap().value(QStringLiteral("code")).toString());
        QTest::keyClick(w, Qt::Key_Enter);
        rig.qml.settle();
        QCOMPARE(QStringLiteral("language_") + rig.settings.language(), chip);
        QCOMPARE(rig.qml.takeWarnings(), QStringList());
    }

    // The window opens with the focus on the entry of the page it shows, so a screen reader has
    // something to read and Tab goes on from there; closed and opened again, the same.
    void windowOpensWithItsPageEntryFocused() {
        for (const QString& tab : {MainNav::settings, MainNav::mine}) {
            MainWindowRig rig(false);
            rig.main->nav().setTab(tab);
            QQuickWindow* w = openActive(rig);
            QVERIFY(w);
            QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|") + tab);
            QCOMPARE(FocusWalk::ringProblems(*w, w->activeFocusItem(), QRectF(0, 0, w->width(), w->height())), QStringList());
            QTest::keyClick(w, Qt::Key_Tab);
            QVERIFY(w->activeFocusItem());
            QCOMPARE(w->activeFocusItem()->objectName(), tab == MainNav::settings ? QStringLiteral("entry3") : QStringLiteral("entry2"));
        }
    }

    // Choosing a language from the keyboard (the window's content is made anew in it): the
    // chooser keeps the focus, on the chosen language, and Tab goes on from it to the next control.
    void choosingALanguageKeepsTheFocus() {
        MainWindowRig rig(false);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(MainNav::settings);
        QVERIFY(tabUntil(*w, [&] { return w->activeFocusItem() && w->activeFocusItem()->objectName().startsWith(QStringLiteral("language_")); }));
        QQuickItem* before = w->activeFocusItem();
        QTest::keyClick(w, Qt::Key_Right);
        const QString chip = w->activeFocusItem()->objectName();
        QVERIFY(chip != before->objectName());
        QTest::keyClick(w, Qt::Key_Space);
        rig.qml.settle(100);
        QCOMPARE(QStringLiteral("language_") + rig.settings.language(), chip);
        QVERIFY(w->activeFocusItem());
        QCOMPARE(w->activeFocusItem()->objectName(), chip);
        QVERIFY(w->activeFocusItem()->isVisible());
        QTest::keyClick(w, Qt::Key_Tab);
        QQuickItem* picker = rig.item(QStringLiteral("appearancePicker"));
        QVERIFY(picker && picker->isAncestorOf(w->activeFocusItem()));
        QCOMPARE(rig.qml.takeWarnings(), QStringList());
    }

    // Buttons of one page that bear the same word (the sidebar's "複製" and the last text's or
    // Help's, a copy on each recent row, the two "重新檢查") tell a screen reader what each acts
    // on: every stop whose name another stop of the page shares has a description, and no two
    // stops of a page have the same name and description. The settings' link buttons say what
    // they change.
    void sameNamedButtonsSayWhatTheyActOn_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("language");
        for (const char* language : {"zh", "en"})
            for (const QString& tab : {MainNav::home, MainNav::mine, MainNav::settings, MainNav::help})
                QTest::addRow("%s %s", qPrintable(tab), language) << tab << QString::fromLatin1(language);
    }
    void sameNamedButtonsSayWhatTheyActOn() {
        QFETCH(QString, tab);
        QVERIFY(pass.begin());
        MainWindowRig rig(false, pass.language, TextFit::tables());
        everything(rig);
        rig.recent.list.push_back(RecentRow{QStringLiteral("t2"), 1.7e9 - 120, QStringLiteral("另一段話"), RecentRow::Kind::text, std::nullopt});
        rig.recent.list.push_back(RecentRow{QStringLiteral("r.m4a"), 1.7e9 - 180, {}, RecentRow::Kind::undelivered, QStringLiteral("r.m4a")});
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(tab);
        QStringList problems;
        const QList<QQuickItem*> stops = FocusWalk::cycle(*w, false, 300, &problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QMap<QString, QStringList> heard;  // name / description: the stops
        QMap<QString, int> named;          // name: how many stops bear it
        for (QQuickItem* s : stops) {
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(s);
            QVERIFY(i);
            heard[i->text(QAccessible::Name) + QStringLiteral(" / ") + i->text(QAccessible::Description)] << s->objectName();
            ++named[i->text(QAccessible::Name)];
        }
        QStringList same;
        for (QQuickItem* s : stops) {
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(s);
            const QString name = i->text(QAccessible::Name);
            const QString description = i->text(QAccessible::Description);
            if (named.value(name) > 1 && description.isEmpty())
                same << QStringLiteral("%1 (%2): no description beside another \"%1\"").arg(name, s->objectName());
            if (heard.value(name + QStringLiteral(" / ") + description).size() > 1)
                same << QStringLiteral("%1 / %2: %3").arg(name, description, heard.value(name + QStringLiteral(" / ") + description).join(u','));
        }
        same.removeDuplicates();
        QVERIFY2(same.isEmpty(), qPrintable(same.join('\n')));
        if (tab == MainNav::settings) {
            for (const char* name : {"consentButton", "onboardingButton"}) {
                QAccessibleInterface* i = QAccessible::queryAccessibleInterface(rig.item(QString::fromLatin1(name)));
                QVERIFY(i && !i->text(QAccessible::Description).isEmpty());
            }
        }
        QCOMPARE(rig.qml.takeWarnings(), QStringList());
    }

    // The page follows the focus: a control far down the page scrolls into view.
    void thePageScrollsToTheFocus() {
        MainWindowRig rig(false);
        everything(rig);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(MainNav::settings);
        QQuickItem* scroller = rig.item(QStringLiteral("pageScroller"));
        QVERIFY(scroller);
        QCOMPARE(scroller->property("contentY").toReal(), 0.0);
        QVERIFY(tabUntil(*w, [&] { return FocusWalk::describe(w->activeFocusItem()) == QStringLiteral("Button|開始 ›"); }));
        rig.qml.settle();
        QVERIFY(scroller->property("contentY").toReal() > 0);
        const QRectF r = w->activeFocusItem()->mapRectToScene(QRectF(0, 0, w->activeFocusItem()->width(), w->activeFocusItem()->height()));
        QVERIFY2(r.bottom() <= w->height() && r.top() >= 0, qPrintable(QStringLiteral("%1..%2").arg(r.top()).arg(r.bottom())));
        // And back up with the sidebar's first entry reached again... the page stays where it is.
        QTest::keyClick(w, Qt::Key_Tab);
        QCOMPARE(FocusWalk::describe(w->activeFocusItem()), QStringLiteral("Button|首頁"));
    }

    // A screen reader meets every text of every page: titles as headings, explanations as text.
    void everyTextReachesAScreenReader_data() {
        QTest::addColumn<QString>("tab");
        for (const QString& tab : {MainNav::home, MainNav::mine, MainNav::settings, MainNav::help})
            QTest::newRow(qPrintable(tab)) << tab;
    }
    void everyTextReachesAScreenReader() {
        QFETCH(QString, tab);
        MainWindowRig rig(false);
        everything(rig);
        QQuickWindow* w = openActive(rig);
        QVERIFY(w);
        rig.go(tab);
        if (tab == MainNav::mine)
            rig.item(QStringLiteral("termsCard"))->setProperty("open", true);
        if (tab == MainNav::help)
            rig.item(QStringLiteral("helpPage"))->setProperty("openQA", 0);
        rig.qml.settle(250);
        // Drawn marks, the badge and the logo's name (the window's title says it).
        QStringList marks = {"•", "›", "⌄", "↑", "✕", "·", "BETA", "新", "說箋", "⌂", "◉", "⚙", "?", "✉", "1", "2", "3"};
        // The output languages' codes beside their names.
        if (QQuickItem* tr = rig.item(QStringLiteral("outputLanguages")))
            for (const QVariant& row : tr->property("model").value<QObject*>()->property("rows").toList())
                marks << row.toMap().value(QStringLiteral("tag")).toString();
        const QStringList silent = FocusWalk::silentTexts(*w, w->contentItem(), marks);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        // Page titles and card titles are headings.
        QStringList headings;
        std::function<void(QAccessibleInterface*)> listen = [&](QAccessibleInterface* i) {
            if (!i)
                return;
            if (i->role() == QAccessible::Heading)
                headings << i->text(QAccessible::Name);
            for (int c = 0; c < i->childCount(); ++c)
                listen(i->child(c));
        };
        listen(QAccessible::queryAccessibleInterface(w));
        const QMap<QString, QString> title{{MainNav::home, QStringLiteral("推薦開關")},
                                           {MainNav::mine, QStringLiteral("我的")},
                                           {MainNav::settings, QStringLiteral("設定")},
                                           {MainNav::help, QStringLiteral("常見問題")}};
        QVERIFY2(headings.contains(title.value(tab)), qPrintable(headings.join(", ")));
        // A status chip that fixes nothing reads as a status, not as a button.
        if (tab == MainNav::home)
            QCOMPARE(FocusWalk::describe(rig.item(QStringLiteral("netChip"))), QStringLiteral("StaticText|已連線"));
    }

    // With SHUOJIAN_SHOTS_DIR set, in the languages with the longest words (de) and the tallest
    // letters (th), light and dark: every stop of a Tab round with its ring, tiled into one picture
    // per page and per step of the guide (rings-<view>-<language>-<appearance>.png).
    void ringPictures_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("de") << QStringLiteral("de");
        QTest::newRow("th") << QStringLiteral("th");
    }
    void ringPictures() {
        if (pass.shots.isEmpty())
            QSKIP("SHUOJIAN_SHOTS_DIR not set");
        QVERIFY(pass.begin());
        for (bool dark : {false, true}) {
            const QString tail = QStringLiteral("%1-%2").arg(pass.language, dark ? "dark" : "light");
            {
                MainWindowRig rig(false, pass.language, TextFit::tables());
                rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(dark ? "dark" : "light"));
                rig.qml.theme().applyAppearance();
                everything(rig);
                QQuickWindow* w = openActive(rig);
                QVERIFY(w);
                const QList<QPair<QString, QString>> pages = {
                    {MainNav::home, "home"}, {MainNav::mine, "my"}, {MainNav::settings, "settings"}, {MainNav::help, "help"}};
                for (const auto& [tab, name] : pages) {
                    rig.go(tab);
                    if (tab == MainNav::mine) {
                        rig.item(QStringLiteral("termsCard"))->setProperty("open", true);
                        rig.qml.settle(250);
                    }
                    QVERIFY(FocusWalk::saveRings(*w, pass.shots, QStringLiteral("rings-main-%1-%2").arg(name, tail)));
                }
            }
            QTemporaryDir dir;
            Defaults defaults(dir.filePath(QStringLiteral("settings.json")));
            FakeProgramLauncher launcher;
            Permissions perm(defaults, std::make_shared<FakePermissionReader>(), launcher,
                             Permissions::HotkeyLink{[] { return true; }, [] { return true; }, [] { return false; }, [] {}});
            perm.apply(false, false, true, false, MicState::notDetermined, true);
            FakeDictation dictation;
            Onboarding o(defaults, perm, &dictation, Onboarding::Hooks{[] {}, [] {}, [] {}, nullptr});
            QmlHarness h(TextFit::tables());
            LanguagePass::appear(h, dark);
            QVERIFY(h.loadUrl(QUrl(QStringLiteral("qrc:/shuojian/window/OnboardingView.qml")), {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&o)}}));
            for (int step = 1; step <= 6; ++step) {
                h.settle();
                QVERIFY(FocusWalk::saveRings(h.window(), pass.shots, QStringLiteral("rings-guide-%1-%2").arg(step).arg(tail), 30));
                if (step == 3)
                    perm.apply(true, true, true, false, MicState::authorized, true);
                if (step == 4)
                    o.toggleShortcutDone();
                step == 2 ? o.answer(true) : o.next();
            }
        }
    }
};

SHUOJIAN_QML_TEST_MAIN(TestWindowKeyboard)
#include "test_window_keyboard.moc"
