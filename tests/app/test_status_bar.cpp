// The tray item's state and image, its clicks and the status menu's two forms, against a fake
// tray host and a scripted dictation.
#include "app/QuitKey.h"
#include "app/StatusBarController.h"
#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "common/QtTranslations.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/tray/FakeTrayHost.h"
#include "platform/updater/FakeUpdaterDriver.h"
#include "service/AnnounceModel.h"
#include "service/UpdateManager.h"
#include "tests/app/PanelContrast.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>

using MenuBarIcon::Mode;

namespace {
// The bar is declared last and so destroyed first, while the settings, models and host it was
// given still exist. The callbacks capture this, so a Rig has to stay where it was built.
struct Rig {
    TestSettings defaults;  // the store the output-language rules and the texts read too
    Usage usage{defaults};
    std::shared_ptr<FakeUpdaterDriver> driver = std::make_shared<FakeUpdaterDriver>();
    UpdateManager updates{driver, {}};
    FakeUrlOpener opener;
    // Held by pointer because the model can be built only after the constructor has put its cache
    // into the settings.
    std::unique_ptr<AnnounceModel> announce;
    FakeTrayHost host{true};
    // The callbacks read these fields at each call. A test assigns a new value, then calls
    // inputsChanged(), buildMenu() or handleClick() to make the bar look again.
    DictationPhase::Case phase = DictationPhase::idle;
    int queueCount = 0;
    QString lastText;
    // Calls made by the bar are noted here in order, so tests can check what was called, how often
    // and in which sequence.
    QStringList did;
    QStringList logs;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    bool dark = false;  // the panel, as the desktop's colour scheme tells it
    std::unique_ptr<StatusBarController> bar;

    // feed: the announcement cache the model starts from (none: an empty feed).
    explicit Rig(const QByteArray& feed = "{\"platform\":\"mac\"}", double minBuild = 0) {
        // Start from an empty store: a leftover "paused" or "tr.cur" would change the icon, the
        // menu and what a click does.
        for (const QString& k : defaults.keys())
            defaults.remove(k);
        // The time stamps equal what the model's fixed clock returns below, so the cached feed has
        // an age of zero.
        defaults.set(AnnounceModel::lastOKKey, 1.0e12);  // fresh: no fetch
        defaults.set(AnnounceModel::cacheKey, feed);
        defaults.set(AnnounceModel::cacheAtKey, 1.0e12);
        // The model is told below that the running build is 150. A minimum of 200 therefore forces
        // an update, while the default 0 doesn't.
        defaults.set(AnnounceModel::minKey, minBuild);
        // The fetch callback returns nothing and the clock stands still, so the feed stored above
        // is all the model has to go on. It has to be stored before start().
        announce = std::make_unique<AnnounceModel>(
            defaults, updates, opener, [](std::stop_token) { return std::nullopt; }, [] { return 1.0e12; },
            QStringLiteral("150"), [] { return QStringLiteral("zh"); });
        announce->start();
        // The callbacks are matched by position: three questions, then four actions. Several have
        // the same signature, so swapping two would still compile and mix up the entries in did.
        StatusBarController::DictationLink link{
            [this] { return phase; },
            [this] { return queueCount; },
            [this] { return lastText; },
            [this] { did << QStringLiteral("hint"); },
            [this](const QString& t) { did << QStringLiteral("chip ") + t; },
            [this] { did << QStringLiteral("pending"); },
            [this] { did << QStringLiteral("pasteLast"); },
        };
        StatusBarController::Actions actions;
        actions.openMain = [this] { did << QStringLiteral("openMain"); };
        actions.openHome = [this] { did << QStringLiteral("openHome"); };
        actions.refreshUsage = [this] { did << QStringLiteral("refreshUsage"); };
        actions.quit = [this] { did << QStringLiteral("quit"); };
        actions.log = [this](const QString& l) { logs << l; };
        actions.modifiers = [this] { return mods; };
        actions.dark = [this] { return dark; };
        // Built last, because it takes the announcement model by reference and that has to exist
        // by now.
        bar = std::make_unique<StatusBarController>(defaults, usage, *announce, updates, host, link, actions);
    }
    // Two things are needed for a choice of language: the service's switch in the usage data, and
    // more than one ticked language. With "orig" and "en" a click on the tray item has somewhere
    // to go.
    void translation(bool on) {
        usage.setRaw(on ? QVariantMap{{QStringLiteral("tr"), QVariantMap{{QStringLiteral("on"), true}}}} : QVariantMap{});
        Tr::saveChecked(defaults, {QStringLiteral("orig"), QStringLiteral("en")});
    }
    // The menu as "title|enabled|checked" lines ("-" for a separator), submenus indented.
    static QStringList lines(QMenu* m, const QString& indent = {}) {
        // The marks are added to the title as suffixes, " [off]" before " [x]", so a line that is
        // both disabled and ticked would read "title [off] [x]".
        QStringList out;
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) {
                out << indent + QStringLiteral("-");
                continue;
            }
            // Undo the doubling that keeps an ampersand from becoming a mnemonic, so that the
            // tests compare what the user sees.
            QString t = a->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
            if (!a->isEnabled())
                t += QStringLiteral(" [off]");
            if (a->isChecked())
                t += QStringLiteral(" [x]");
            out << indent + t;
            if (a->menu())
                out << lines(a->menu(), indent + QStringLiteral("  "));
        }
        return out;
    }
    // Searches the top level only, so submenu entries are not found, and the menu has to be built
    // first. An entry belongs to the menu of the moment; look it up again after a rebuild. Gives
    // null when no title matches.
    QAction* find(const QString& title) const {
        for (QAction* a : bar->menu()->actions())
            if (a->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == title)
                return a;
        return nullptr;
    }
};
}  // namespace

// A test sets the fields or settings of a Rig, calls the bar as the program would, and then reads
// the icon state, the menu lines, or the calls noted in did and logs.
class TestStatusBar : public QObject {
    Q_OBJECT
private slots:
    void iconState_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("badge");
        QTest::newRow("idle") << int(DictationPhase::idle) << false << false << int(Mode::idle) << true;
        QTest::newRow("recording hides the badge") << int(DictationPhase::recording) << false << false << int(Mode::recording) << false;
        QTest::newRow("thinking") << int(DictationPhase::thinking) << false << false << int(Mode::processing) << true;
        // Work in progress beats the pause: while a recording is being resent the icon shows
        // processing even though paused is set.
        QTest::newRow("resending") << int(DictationPhase::resending) << true << false << int(Mode::processing) << true;
        QTest::newRow("paused") << int(DictationPhase::idle) << true << false << int(Mode::paused) << true;
        // A finished dictation no longer counts as work, so the pause shows again.
        QTest::newRow("done while paused") << int(DictationPhase::done) << true << false << int(Mode::paused) << true;
        QTest::newRow("held card") << int(DictationPhase::held) << false << false << int(Mode::idle) << true;
        // A forced update wins over the recording and also hides the badge, although a notice is
        // waiting.
        QTest::newRow("forced beats recording") << int(DictationPhase::recording) << false << true << int(Mode::disabled) << false;
    }
    void iconState() {
        QFETCH(int, phase);
        QFETCH(bool, paused);
        QFETCH(bool, forced);
        // A notice waits, so the badge shows wherever the mode allows it.
        Rig rig("{\"platform\":\"mac\",\"announcements\":[{\"id\":\"n1\",\"title\":\"hello\"}]}", forced ? 200 : 0);
        rig.phase = DictationPhase::Case(phase);
        rig.defaults.set(QStringLiteral("paused"), paused);
        // The state is worked out from the current phase and settings at the call, so no install()
        // and no tray host are needed here.
        const MenuBarIcon::State s = rig.bar->iconState();
        QFETCH(int, mode);
        QCOMPARE(int(s.mode), mode);
        QTEST(s.badge, "badge");
        QVERIFY(!s.label);
        // The label depends on translation alone: it appears in each row, the recording and
        // disabled ones included.
        rig.translation(true);
        QVERIFY(rig.bar->iconState().label.has_value());
    }

    void imageOnlyWhenTheStateChanges() {
        Rig rig;
        rig.bar->install();
        QVERIFY(rig.bar->item());
        QCOMPARE(rig.bar->imagesMade(), 1);
        QVERIFY(rig.logs.first().startsWith(QStringLiteral("選單列：自建圖示已建立（寬=26）")));
        // The cache key changes when another icon is set, so it shows whether the item really kept
        // its image, beside the bar's own count.
        const qint64 key0 = rig.bar->item()->icon().cacheKey();
        // Unrelated setting changes and equal states draw nothing.
        rig.defaults.set(QStringLiteral("sound"), true);
        rig.bar->inputsChanged();
        // With false an image is made only if the state differs from the last one shown; with true
        // it is made regardless.
        rig.bar->refreshIcon(false);
        QCOMPARE(rig.bar->imagesMade(), 1);
        QCOMPARE(rig.bar->item()->icon().cacheKey(), key0);
        rig.phase = DictationPhase::recording;
        rig.bar->inputsChanged();
        QCOMPARE(rig.bar->imagesMade(), 2);
        QVERIFY(rig.bar->item()->icon().cacheKey() != key0);
        rig.bar->refreshIcon(true);  // an appearance switch redraws the same state
        QCOMPARE(rig.bar->imagesMade(), 3);
        // With a label the item is wider, and the tooltip repeats the label.
        rig.phase = DictationPhase::idle;
        // The phase went back to idle and translation comes on before the bar is told, so the one
        // call below picks up both changes.
        rig.translation(true);
        rig.bar->inputsChanged();
        QCOMPARE(rig.bar->length(), StatusBarController::kLengthWithLabel);
        QVERIFY(rig.bar->item()->toolTip().endsWith(*rig.bar->last()->label));
    }

    // The glyph reads on the panel the desktop's scheme tells of, and is drawn anew when the
    // scheme changes although the state did not.
    void iconFollowsThePanel() {
        Rig rig;
        rig.bar->install();
        // The icon is taken from the item at each call, because a redraw replaces it and an older
        // copy would keep the old colours.
        const auto shown = [&rig] {
            const QIcon icon = rig.bar->item()->icon();
            return icon.pixmap(QSize(18, 18)).toImage();
        };
        QVERIFY(PanelContrast::onPanel(shown(), PanelContrast::kLightPanel) >= 3);
        const int images = rig.bar->imagesMade();
        rig.dark = true;
        // Setting the field changes nothing by itself. The bar asks for the scheme again on this
        // call, and has to draw although its state is the same.
        rig.bar->appearanceChanged();
        QCOMPARE(rig.bar->imagesMade(), images + 1);
        QVERIFY(PanelContrast::onPanel(shown(), PanelContrast::kDarkPanel) >= 3);
        // Being readable on the dark panel isn't enough: the image must now fail on the light one,
        // which shows that the glyph changed colour rather than suiting both.
        QVERIFY(PanelContrast::onPanel(shown(), PanelContrast::kLightPanel) < 3);
    }

    void noTrayHostYet() {
        Rig rig;
        rig.host.setPresent(false);
        // Without a host no item is made, but the request to install is remembered: the item
        // appears below as soon as the host does, without a second install().
        rig.bar->install();
        QVERIFY(!rig.bar->item());
        rig.bar->refreshIcon(true);  // nothing to draw into
        QCOMPARE(rig.bar->imagesMade(), 0);
        rig.bar->verifyItem();       // nothing to rebuild into either
        QCOMPARE(rig.bar->rebuilds(), 0);
        rig.host.setPresent(true);   // the panel started later
        QVERIFY(rig.bar->item());
        QCOMPARE(rig.bar->imagesMade(), 1);
    }

    void lostItemIsRebuilt() {
        Rig rig;
        rig.bar->install();
        // install() has already written a line, and the checks below read the first one, so the
        // log is emptied before each step.
        rig.logs.clear();
        rig.bar->verifyItem();
        QCOMPARE(rig.bar->rebuilds(), 0);
        QVERIFY(rig.logs.first().startsWith(QStringLiteral("選單列：切 Dock 後確認（寬=26）")));
        // The item object still exists, but the host no longer knows it. verifyItem() has to
        // notice that and make a new one instead of trusting the pointer.
        rig.host.setRegistered(false);
        rig.logs.clear();
        rig.bar->verifyItem();
        QCOMPARE(rig.bar->rebuilds(), 1);
        // The rebuild is logged with its running number, and the usual confirmation line follows
        // for the new item.
        QCOMPARE(rig.logs.first(), QStringLiteral("選單列：切 Dock 後圖示失效，重建第 1 次"));
        QVERIFY(rig.logs.contains(QStringLiteral("選單列：切 Dock 後確認（寬=26）")));
        QVERIFY(rig.bar->item());
    }

    void normalMenu() {
        // Build 151 is above the running 150 and a download page is given, so the update line
        // appears. The notice's title has 29 characters and an ampersand, to test the cut and the
        // escaping together.
        Rig rig("{\"platform\":\"mac\",\"mac_download_url\":\"https://example.com/dl\",\"update_mac\":{\"build\":151,\"version_name\":\"2.0\"},"
                "\"announcements\":[{\"id\":\"n1\",\"title\":\"R&D 的二十五個字的公告標題一二三四五六七八九十一二三四\"}]}");
        rig.queueCount = 2;
        rig.lastText = QStringLiteral("你好");
        rig.defaults.set(QStringLiteral("paused"), true);
        rig.translation(true);
        // True asks for the usage to be refreshed along with the build; with false the menu is
        // built without that call.
        rig.bar->buildMenu(true);
        QVERIFY(rig.did.contains(QStringLiteral("refreshUsage")));
        const QStringList got = Rig::lines(rig.bar->menu());
        // The notice's title is cut after 24 characters: "R&D " makes 4, the words up to 題 another
        // 11 and the numerals up to 九 the last 9, followed by the ellipsis.
        const QStringList expected{
            QStringLiteral("新版本 2.0（點此更新）"),
            QStringLiteral("新公告：R&D 的二十五個字的公告標題一二三四五六七八九…"),
            QStringLiteral("-"),
            QStringLiteral("已暫停：按兩下 Control 不會錄音 [off]"),
            QStringLiteral("今天 0 字 [off]"),
            QStringLiteral("-"),
            QStringLiteral("打開說箋"),
            QStringLiteral("輸出語言"),
            QStringLiteral("  原文 [x]"),
            got.value(9),  // the short label of English in the interface language
            QStringLiteral("  -"),
            QStringLiteral("  到設定選擇語言…"),
            QStringLiteral("有 2 段未送出 · 重送"),
            QStringLiteral("再貼一次最近一句"),
            QStringLiteral("暫停聽寫（Control 不作用） [x]"),
            QStringLiteral("-"),
            QStringLiteral("結束說箋"),
        };
        QCOMPARE(got, expected);
        QVERIFY(got.value(9).startsWith(QStringLiteral("  ")) && !got.value(9).endsWith(QStringLiteral("[x]")));
        // The ampersand of an outside title stays a character, not a mnemonic.
        QVERIFY(rig.bar->menu()->actions().at(1)->text().contains(QStringLiteral("R&&D")));
        QCOMPARE(rig.bar->menu()->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // Highlighted lines carry the coloured dot.
        QVERIFY(!rig.bar->menu()->actions().at(0)->icon().isNull());

        // While recording: the output-language item is there but disabled; no queue or last text.
        rig.phase = DictationPhase::recording;
        rig.queueCount = 0;
        rig.lastText.clear();
        rig.defaults.set(QStringLiteral("paused"), false);
        // The menu is a picture of the moment it was built, so the new phase, queue and setting
        // show only after building it again.
        rig.bar->buildMenu(false);
        const QStringList rec = Rig::lines(rig.bar->menu());
        QVERIFY(rec.contains(QStringLiteral("● 錄音中 [off]")));
        QVERIFY(rec.contains(QStringLiteral("輸出語言 [off]")));
        // The lines are joined and searched for the word alone, because the full title carries a
        // count.
        QVERIFY(!rec.join(QLatin1Char('\n')).contains(QStringLiteral("重送")));
        QVERIFY(!rec.contains(QStringLiteral("再貼一次最近一句")));
        QVERIFY(rec.contains(QStringLiteral("暫停聽寫（Control 不作用）")));
    }

    void plainMenuAndTitleLimit() {
        Rig rig;
        rig.phase = DictationPhase::thinking;
        rig.bar->buildMenu(false);
        QCOMPARE(Rig::lines(rig.bar->menu()),
                 (QStringList{QStringLiteral("AI 思考中 [off]"), QStringLiteral("今天 0 字 [off]"), QStringLiteral("-"),
                              QStringLiteral("打開說箋"), QStringLiteral("暫停聽寫（Control 不作用）"), QStringLiteral("-"),
                              QStringLiteral("結束說箋")}));
        QVERIFY(!rig.did.contains(QStringLiteral("refreshUsage")));
        const QString t24 = QString(24, QChar(u'字'));
        QCOMPARE(StatusBarController::shortTitle(t24), t24);
        // The 25th character gives way to the ellipsis, so a cut title is 24 characters and the
        // mark.
        QCOMPARE(StatusBarController::shortTitle(t24 + QStringLiteral("X")), t24 + QStringLiteral("…"));
        // Characters are user-perceived: 24 flags of four code units each are whole.
        QString flags;
        // 24 flags are 96 code units and 48 code points. Counting either of those against the
        // limit of 24 would cut the text, possibly through the middle of a flag.
        for (int i = 0; i < 24; ++i)
            flags += QStringLiteral("🇹🇼");
        QCOMPARE(StatusBarController::shortTitle(flags), flags);
        QCOMPARE(StatusBarController::menuText(QStringLiteral("a&b&&c")), QStringLiteral("a&&b&&&&c"));
    }

    void forcedMenu() {
        Rig rig("{\"platform\":\"mac\"}", 200);
        // True would normally refresh the usage. With dictation disabled by the forced update the
        // bar leaves that out, as the check of did below shows.
        rig.bar->buildMenu(true);
        QCOMPARE(Rig::lines(rig.bar->menu()),
                 (QStringList{QStringLiteral("版本過舊，說話已停用"), QStringLiteral("-"), QStringLiteral("打開說箋"),
                              QStringLiteral("-"), QStringLiteral("結束說箋")}));
        QVERIFY(!rig.did.contains(QStringLiteral("refreshUsage")));
        Rig withPage("{\"platform\":\"mac\",\"mac_download_url\":\"https://example.com/dl\"}", 200);
        withPage.bar->buildMenu(false);
        QCOMPARE(Rig::lines(withPage.bar->menu()).value(1), QStringLiteral("立即更新"));
        // The page opens, so the home page with its card is not needed and must not be called up
        // as well.
        withPage.bar->menu()->actions().at(1)->trigger();
        QCOMPARE(withPage.opener.opened.size(), 1);
        QVERIFY(!withPage.did.contains(QStringLiteral("openHome")));

        // No browser: the menu is gone, so the home page's card shows the page to copy.
        for (const bool later : {false, true}) {
            // The opener can fail in two ways, at the call or some time afterwards. Both have to
            // end in the same place, so the loop runs the steps once for each.
            Rig none("{\"platform\":\"mac\",\"mac_download_url\":\"https://example.com/dl\"}", 200);
            (later ? none.opener.failLater : none.opener.failWith) = Error(ErrorDomain::posix, ENOENT);
            none.bar->buildMenu(false);
            none.bar->menu()->actions().at(1)->trigger();
            // The later failure arrives through the event loop, so it has to be waited for; the
            // check after it makes sure that the home page is asked for just once.
            QVERIFY(QTest::qWaitFor([&] { return none.did.contains(QStringLiteral("openHome")); }, 1000));
            QCOMPARE(none.did.count(QStringLiteral("openHome")), 1);
            QCOMPARE(none.announce->links().unopened(), QStringLiteral("https://example.com/dl"));
        }
    }

    void updateWithoutAWayToInstall() {
        // Offered by the service, no download page and no updater: no line, the separator stays.
        Rig rig("{\"platform\":\"mac\",\"update_mac\":{\"build\":151,\"version_name\":\"2.0\"}}");
        rig.bar->buildMenu(false);
        // Only the first two lines matter: an update line would stand before the separator.
        QCOMPARE(Rig::lines(rig.bar->menu()).mid(0, 2), (QStringList{QStringLiteral("-"), QStringLiteral("● 待命中：按兩下 Control 說話 [off]")}));
    }

    void clicks() {
        Rig rig;
        rig.bar->install();
        // Translation off: a left click opens the menu, which asks for the service status once.
        rig.did.clear();
        // True stands for the left button and false for any other.
        rig.bar->handleClick(true);
        QVERIFY(rig.bar->menu()->isVisible());
        QCOMPARE(rig.did.count(QStringLiteral("refreshUsage")), 1);
        // Hidden by hand, or the check after the next click would find this menu still open.
        rig.bar->menu()->hide();
        // On, idle: the output language moves on, the chip says so, no menu.
        rig.translation(true);
        rig.bar->handleClick(true);
        QVERIFY(!rig.bar->menu()->isVisible());
        // The current language moved from the original text to "en", the next of the two ticked
        // ones.
        QCOMPARE(rig.defaults.getString(QStringLiteral("tr.cur")), std::optional<QString>(QStringLiteral("en")));
        QVERIFY(rig.did.last().startsWith(QStringLiteral("chip ")));
        QVERIFY(rig.bar->last()->label.has_value());
        // Busy: the hint flashes, the setting stays.
        rig.phase = DictationPhase::recording;
        rig.bar->handleClick(true);
        QCOMPARE(rig.did.last(), QStringLiteral("hint"));
        QCOMPARE(rig.defaults.getString(QStringLiteral("tr.cur")), std::optional<QString>(QStringLiteral("en")));
        // Control-click and other buttons: always the menu.
        rig.phase = DictationPhase::idle;
        rig.mods = Qt::ControlModifier;
        // Translation is on and the phase is idle, so a plain left click would change the
        // language. The Control key alone makes it open the menu.
        rig.bar->handleClick(true);
        QVERIFY(rig.bar->menu()->isVisible());
        rig.bar->menu()->hide();
        // The key is released again, so that the next menu can be due to the other button and
        // nothing else.
        rig.mods = Qt::NoModifier;
        rig.did.clear();
        rig.bar->handleClick(false);
        QVERIFY(rig.bar->menu()->isVisible());
        QCOMPARE(rig.did.count(QStringLiteral("refreshUsage")), 1);
        rig.bar->menu()->hide();
    }

    void menuActions() {
        Rig rig;
        // Installing draws the first icon, and last() needs that: the checks below read the mode
        // it recorded.
        rig.bar->install();
        rig.lastText = QStringLiteral("x");
        rig.queueCount = 1;
        rig.translation(true);
        rig.bar->buildMenu(false);
        QVERIFY(rig.bar->last()->mode == Mode::idle);
        rig.find(QStringLiteral("暫停聽寫（Control 不作用）"))->trigger();
        QCOMPARE(rig.defaults.getBool(QStringLiteral("paused")), std::optional<bool>(true));
        // The icon follows within the action itself, so no waiting is needed here, unlike for the
        // menu below.
        QCOMPARE(rig.bar->last()->mode, Mode::paused);
        // The menu follows the setting by itself (rebuilt after the action returned).
        QVERIFY(TestSupport::waitUntil([&] {
            // The entry is looked up anew at each try, as the rebuild replaces the menu's actions.
            QAction* a = rig.find(QStringLiteral("暫停聽寫（Control 不作用）"));
            return a && a->isChecked();
        }));
        rig.find(QStringLiteral("再貼一次最近一句"))->trigger();
        rig.find(QStringLiteral("有 1 段未送出 · 重送"))->trigger();
        rig.find(QStringLiteral("打開說箋"))->trigger();
        rig.find(QStringLiteral("結束說箋"))->trigger();
        // Only the last four calls are compared, in the order the entries were triggered; earlier
        // ones don't matter.
        QCOMPARE(rig.did.mid(rig.did.size() - 4),
                 (QStringList{QStringLiteral("pasteLast"), QStringLiteral("pending"), QStringLiteral("openMain"), QStringLiteral("quit")}));
        // Choosing a language in the submenu; not while busy.
        QMenu* sub = rig.find(QStringLiteral("輸出語言"))->menu();
        // Index 0 is the original text and index 1 is English, the order in which translation()
        // saved them.
        QAction* english = sub->actions().at(1);
        // The menu was built while idle, so the English entry is still enabled. The phase has to
        // be asked for again when the entry is triggered, and not just when the menu is built.
        rig.phase = DictationPhase::thinking;
        const auto before = rig.defaults.getString(QStringLiteral("tr.cur"));
        // Makes sure that English isn't the choice already; otherwise the check that nothing
        // changed would pass without proving anything.
        QVERIFY(before != std::optional<QString>(QStringLiteral("en")));
        english->trigger();
        QCOMPARE(rig.defaults.getString(QStringLiteral("tr.cur")), before);
        rig.phase = DictationPhase::idle;
        english->trigger();
        QCOMPARE(rig.defaults.getString(QStringLiteral("tr.cur")), std::optional<QString>(QStringLiteral("en")));
    }

    // The key beside Quit quits from the program's windows, Qt Quick ones included (where a
    // shortcut of QApplication's never fires), whatever item has the focus; only that key, and
    // only while the watch lives.
    void quitKeyInTheWindows() {
        Rig rig;
        rig.bar->buildMenu(false);
        QAction* quitItem = rig.find(QStringLiteral("結束說箋"));
        QVERIFY(quitItem);
        // The menu shows the same sequence the window watch listens for. If the two parted, the
        // menu would promise a key that does nothing.
        QCOMPARE(quitItem->shortcut(), QuitKey::sequence());

        int quits = 0;
        // Held by pointer so that the watch can be ended in the middle of the test.
        auto key = std::make_unique<QuitKey>([&quits] { ++quits; });
        QWindow plain;
        plain.resize(200, 100);
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QQuickWindow quick;
        quick.resize(200, 100);
        QQmlEngine engine;
        QQmlComponent field(&engine);
        field.setData("import QtQuick\nTextInput { width: 100; height: 20; focus: true }", QUrl());
        // The item is owned here, since setParentItem() sets only the visual parent. Being
        // declared after the window and the engine, it is destroyed before both.
        std::unique_ptr<QObject> made(field.create());
        auto* input = qobject_cast<QQuickItem*>(made.get());
        QVERIFY2(input, qPrintable(field.errorString()));
        input->setParentItem(quick.contentItem());
        quick.show();
        QVERIFY(QTest::qWaitForWindowExposed(&quick));
        // A text field with the focus would be the first to get the key, so this shows that the
        // watch sees it before the item does.
        input->forceActiveFocus();
        QVERIFY(input->hasActiveFocus());

        QTest::keyClick(&plain, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits, 1);
        QTest::keyClick(&quick, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits, 2);
        // Other keys go on to the focused item as before.
        QTest::keyClick(&quick, Qt::Key_Q);
        QCOMPARE(input->property("text").toString(), QStringLiteral("q"));
        // The modifiers must match exactly: Ctrl+Shift+Q and Alt+Q contain the right letter and
        // still don't quit.
        for (Qt::KeyboardModifiers other : {Qt::ControlModifier | Qt::ShiftModifier, Qt::KeyboardModifiers(Qt::AltModifier)})
            QTest::keyClick(&quick, Qt::Key_Q, other);
        QTest::keyClick(&quick, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(quits, 2);
        key.reset();
        // With the watch gone the same key in the same window no longer counts, and quits stays at
        // 2.
        QTest::keyClick(&quick, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits, 2);
    }

    // The day's count and the queue's read in the form their numbers need in the interface
    // language; the day's figure is grouped as the language writes numbers.
    void countsInTheInterfaceLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("units");
        QTest::addColumn<int>("queued");
        QTest::addColumn<QString>("today");
        QTest::addColumn<QString>("queue");
        QTest::newRow("en 1") << "en" << qint64(1) << 1 << "Today: 1 word" << "Unsent recording: 1 · Resend";
        // 1234 needs the plural and the English comma: "1,234 words". The count of 2 puts the
        // queue's line into the plural too.
        QTest::newRow("en many") << "en" << qint64(1234) << 2 << "Today: 1,234 words" << "Unsent recordings: 2 · Resend";
        // French uses the singular for zero, so 0 reads "caractère" and not "caractères".
        QTest::newRow("fr 0") << "fr" << qint64(0) << 1 << "Aujourd'hui : 0 caractère" << "Non envoyé : 1 · Renvoyer";
        // Portuguese groups with full stops and puts "de" after a round million, a form of its own
        // beside singular and plural.
        QTest::newRow("pt a million") << "pt" << qint64(1000000) << 3 << "Hoje: 1.000.000 de caracteres" << "Não enviadas: 3 · Reenviar";
        QTest::newRow("zh") << "zh" << qint64(1) << 1 << "今天 1 字" << "有 1 段未送出 · 重送";
    }
    void countsInTheInterfaceLanguage() {
        QFETCH(QString, language);
        QFETCH(qint64, units);
        QFETCH(int, queued);
        QFETCH(QString, today);
        QFETCH(QString, queue);
        Rig rig;
        rig.defaults.set(QStringLiteral("language"), language);
        rig.usage.addToday(units);
        rig.queueCount = queued;
        rig.bar->buildMenu(false);
        const QStringList got = Rig::lines(rig.bar->menu());
        // The language is taken back before the checks, because a failing QVERIFY2 leaves the
        // function at once and would skip this line.
        rig.defaults.remove(QStringLiteral("language"));
        // The day's line is information and so disabled, which adds the mark; the queue's line
        // below can be clicked and has none.
        QVERIFY2(got.contains(today + QStringLiteral(" [off]")), qPrintable(got.join(u'|')));
        QVERIFY2(got.contains(queue), qPrintable(got.join(u'|')));
    }

    // The key's text beside Quit is Qt's own, in the interface language where Qt has a catalog for
    // it: "Strg+Q" in German; a language without one keeps Qt's English, and each change of
    // language replaces the catalog before.
    void quitKeyTextInTheInterfaceLanguage() {
        Rig rig;
        // NativeText is the form that goes through Qt's translations; the portable form would read
        // Ctrl+Q in any language. The entry is found by its Chinese title because only Qt's own
        // catalog changes in this test, not the program's language.
        const auto shown = [&rig] {
            rig.bar->buildMenu(false);
            QAction* quitItem = rig.find(QStringLiteral("結束說箋"));
            return quitItem ? quitItem->shortcut().toString(QKeySequence::NativeText) : QString();
        };
        auto qt = std::make_unique<QtTranslations>();
        QCOMPARE(shown(), QStringLiteral("Ctrl+Q"));
        // The message is there because a missing package of Qt translations is the likeliest
        // reason for a failure here.
        QVERIFY2(qt->use(QStringLiteral("de")), "qt6-translations-l10n is not installed");
        QVERIFY(qt->installedFile().endsWith(QStringLiteral("_de.qm")));
        QCOMPARE(shown(), QStringLiteral("Strg+Q"));
        QVERIFY(!qt->use(QStringLiteral("th")));  // Qt has no Thai catalog
        // A failed change must not leave the German catalog in place, or a Thai interface would
        // show "Strg+Q".
        QCOMPARE(qt->installedFile(), QString());
        QCOMPARE(shown(), QStringLiteral("Ctrl+Q"));
        // Plain "zh" means the Traditional catalog and "zh-Hans" the Simplified one, while "pt"
        // takes the Brazilian one. Only the end of the file name is compared, as the folder
        // depends on the installation.
        QVERIFY(qt->use(QStringLiteral("zh")));
        QVERIFY(qt->installedFile().endsWith(QStringLiteral("_zh_TW.qm")));
        QVERIFY(qt->use(QStringLiteral("zh-Hans")));
        QVERIFY(qt->installedFile().endsWith(QStringLiteral("_zh_CN.qm")));
        QVERIFY(qt->use(QStringLiteral("pt")));
        QVERIFY(qt->installedFile().endsWith(QStringLiteral("_pt_BR.qm")));
        // German is loaded again after the others, so that the last step has a visible change to
        // undo.
        QVERIFY(qt->use(QStringLiteral("de")));
        QCOMPARE(shown(), QStringLiteral("Strg+Q"));
        qt.reset();  // its catalog goes with it
        QCOMPARE(shown(), QStringLiteral("Ctrl+Q"));
    }
};

int main(int argc, char** argv) {
    // The sandbox is set up before the application object and before a Rig can open any settings.
    TestSupport::sandbox();
    // The menus are widgets, so a full QApplication is needed here, and it has to exist before the
    // tests create any.
    QApplication app(argc, argv);
    TestStatusBar tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_status_bar.moc"
