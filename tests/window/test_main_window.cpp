// The main window against fake models, offscreen, failing on any QML warning: every page in both
// appearances, the sidebar and its badges, the home chips and cards, the settings acting at once,
// the help page's steps and questions, the My page's cards, wrong setting types and long texts.
#include "MainWindowRig.h"
#include "common/LinkOpener.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/loginitem/AutostartEntry.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "vocabulary/MyTerms.h"
#include "window/AppWindows.h"
#include "window/home/Greeting.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/my/TermsModel.h"
#include "window/settings/UserSettings.h"

#include <QClipboard>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>

#include <cerrno>

namespace {
// This points at the harness's search, which takes a starting item. The tests use it where one
// object name, such as "badge" or "segment0", occurs in several rows and rig.item(name) could not
// tell them apart.
constexpr auto findItem = &QmlHarness::findItem;
// Collects every item of this object name in depth-first order, `from` itself included. It walks
// childItems(), the visual tree, so hidden items count too. A null start gives an empty list, and
// duplicates are kept so that callers can check the number.
QList<QQuickItem*> findAll(QQuickItem* from, const QString& name) {
    QList<QQuickItem*> out;
    if (!from)
        return out;
    if (from->objectName() == name)
        out << from;
    for (QQuickItem* c : from->childItems())
        out << findAll(c, name);
    return out;
}
// isVisible() already takes the ancestors into account, and an item without width or height counts
// as not shown. A missing item gives false, so !shown(...) passes both for a hidden item and for
// one that does not exist. Being scrolled or clipped out of view is not noticed.
bool shown(QQuickItem* i) { return i && i->isVisible() && i->width() > 0 && i->height() > 0; }

// The vertical middle of what is drawn in the columns of `cols` within the rows of `rows` (scene
// coordinates): rows holding a pixel far from the colour at the rows' left edge; -1 when none.
double inkMiddle(const QImage& img, const QRectF& cols, const QRectF& rows) {
    // The background is sampled three pixels inside the row box at half its height, so a
    // highlighted row is compared with its own highlight colour. Scene coordinates serve directly
    // as pixel indices here, which holds only at a device pixel ratio of 1.
    const QColor bg = img.pixelColor(int(rows.left()) + 3, int(rows.center().y()));
    int top = -1, bottom = -1;
    for (int y = int(rows.top()); y < int(rows.bottom()); ++y)
        for (int x = int(cols.left()); x < int(cols.right()); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The three channel differences are added and must pass 120, which leaves out faint
            // antialiased edges. On a white background a grey of 230 gives 3 × 25 = 75 and is
            // ignored, while a grey of 200 gives 3 × 55 = 165 and counts as ink.
            if (qAbs(c.red() - bg.red()) + qAbs(c.green() - bg.green()) + qAbs(c.blue() - bg.blue()) > 120) {
                // The first inked row fixes the top and each later one moves the bottom down. One
                // inked pixel settles a row, hence the break; gaps between strokes do not matter
                // because only the two extremes are kept.
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    // With ink in rows 10 to 17 the middle is 13.5; dividing by 2.0 keeps the half pixel that the
    // tolerance of the caller depends on.
    return top < 0 ? -1 : (top + bottom) / 2.0;
}

// The main window's rig, and a click on an item of it as a user's (the item must show).
struct Rig : MainWindowRig {
    using MainWindowRig::MainWindowRig;
    // The press goes to the window at the item's centre, not to the item itself, so something
    // lying over it or a disabled control behaves as it would for a user. A failed check in here
    // records the failure and returns from click() only; the calling test carries on.
    void click(QQuickItem* i) {
        // This check must stand before the next one, whose failure message reads the item's name
        // and size.
        QVERIFY2(i, "no item");
        QVERIFY2(shown(i), qPrintable(i->objectName() + QStringLiteral(" not shown %1 %2 %3").arg(i->isVisible()).arg(i->width()).arg(i->height())));
        const QPoint p = i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
        QTest::mouseClick(windows.find(MainWindow::id), Qt::LeftButton, {}, p);
        // Settling after each click lets handlers and bindings run, so a test can look at the
        // result on its next line.
        qml.settle();
    }
};

// Where screenshots go when asked for (never in the repository).
QString shotDir() { return qEnvironmentVariable("SHUOJIAN_SHOTS_DIR"); }

// With a screenshot folder: the item as drawn in both appearances, cut from the window.
void shoot(Rig& rig, QQuickItem* item, const QString& name) {
    // Without a folder nothing is touched, so an ordinary run keeps the appearance it had. With
    // one, the loop ends on dark and leaves the rig that way; a check that depends on light
    // colours has to come before a call to this.
    if (shotDir().isEmpty() || !item)
        return;
    QDir().mkpath(shotDir());
    for (const char* appearance : {"light", "dark"}) {
        // Storing the setting comes before applying it, and settling before grabbing, so that the
        // picture shows the new colours and not the previous ones.
        rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(appearance));
        rig.qml.theme().applyAppearance();
        rig.qml.settle();
        // A margin of 12 pixels on each side keeps some surroundings in the picture: an item of
        // 200 by 50 at (30, 40) is cut as 224 by 74 from (18, 28).
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(-12, -12, 12, 12);
        rig.windows.find(MainWindow::id)->grabWindow().copy(r.toRect()).save(
            shotDir() + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(appearance)));
    }
}
}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. A test that needs the window builds its own Rig and fills the fakes
// before open(), or changes them later, emits the model's signal and settles, because the fakes'
// plain fields notify nobody. The clipboard is shared by the whole process, so a test must not
// trust what an earlier one left there.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // The fakes are filled so that the optional parts (repair card, update, notice, weekly report,
    // both kinds of recent rows) are really built. With empty models their QML would not be
    // exercised and a warning in it could go unseen.
    void everyPageLoadsCleanlyInBothAppearances() {
        Rig rig;
        rig.dict.lastText = QStringLiteral("今天下午三點開會，記得帶電腦。");
        rig.usage.todayUnits = 1234567;
        rig.perm.showRepair = true;
        rig.perm.micBad = true;
        rig.announce.hasUpdate = true;
        rig.announce.canUpdate = true;
        rig.announce.updateVersionText = QStringLiteral("1.2");
        rig.announce.updateNotes = {QStringLiteral("修正放字"), QStringLiteral("更快")};
        rig.announce.hasNotice = true;
        rig.announce.noticeId = QStringLiteral("n1");
        rig.announce.notice = {{QStringLiteral("title"), QStringLiteral("新功能")}, {QStringLiteral("body"), QStringLiteral("說明")}};
        rig.updates.available = true;
        rig.updates.newVersion = QStringLiteral("1.2");
        rig.usage.raw = {{QStringLiteral("week_report"), QVariantMap{{QStringLiteral("units"), 1200}, {QStringLiteral("up_pct"), 12}}}};
        // One delivered text and one undelivered recording, a minute older, so that both kinds of
        // row are drawn; only the second carries a file name.
        rig.recent.list = {RecentRow{QStringLiteral("t1"), 1.7e9, QStringLiteral("一段話"), RecentRow::Kind::text, std::nullopt},
                           RecentRow{QStringLiteral("q.m4a"), 1.7e9 - 60, {}, RecentRow::Kind::undelivered, QStringLiteral("q.m4a")}};
        QVERIFY(rig.open(640));
        // Opening the window asks for exactly one refresh; the sidebar test sees a second one only
        // after closing and opening again.
        QCOMPARE(rig.refreshes, 1);
        for (const char* appearance : {"light", "dark"}) {
            rig.qml.defaults().set(QStringLiteral("appearance"), QString::fromLatin1(appearance));
            rig.qml.theme().applyAppearance();
            for (const QString& tab : {MainNav::home, MainNav::mine, MainNav::settings, MainNav::help, MainNav::contact}) {
                rig.go(tab);
                // Checked after each page rather than once at the end, so that the failure names
                // the tab that caused the warning.
                QVERIFY2(rig.qml.takeWarnings().isEmpty(), qPrintable(tab));
                if (!shotDir().isEmpty()) {
                    QDir().mkpath(shotDir());
                    const QImage img = rig.windows.find(MainWindow::id)->grabWindow();
                    // A tab listed in MainNav::entries() is named by its position there, giving
                    // for example main-light-0.png. The contact tab is not in that list, indexOf
                    // returns -1 for it, and it is named by word.
                    img.save(shotDir() + QStringLiteral("/main-%1-%2.png").arg(QString::fromLatin1(appearance), MainNav::entries().indexOf(tab) >= 0 ? QString::number(MainNav::entries().indexOf(tab)) : QStringLiteral("contact")));
                }
            }
        }
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void sidebarChoosesPagesAndClearsBadges() {
        Rig rig;
        QVERIFY(rig.open());
        // The search starts from the row because the rows share the object name "badge". The
        // result is used without a null check, so a row must keep its badge item even while the
        // badge is hidden.
        auto badge = [&](const QString& row) { return findItem(rig.item(row), QStringLiteral("badge"))->isVisible(); };
        QVERIFY(rig.item(QStringLiteral("homePage")));
        // On a first run the My page and contact rows carry a badge and home does not. The steps
        // below clear the two one at a time, to show that they are independent.
        QVERIFY(badge(QStringLiteral("entry1")));
        QVERIFY(badge(QStringLiteral("contactRow")));
        QVERIFY(!badge(QStringLiteral("entry0")));

        rig.click(rig.item(QStringLiteral("entry1")));
        QVERIFY(rig.item(QStringLiteral("myPage")));
        QCOMPARE(rig.main->nav().tab(), MainNav::mine);
        QVERIFY(!badge(QStringLiteral("entry1")));
        // The visit is stored, which is what keeps the badge away in later runs.
        QCOMPARE(rig.qml.defaults().getBool(QStringLiteral("myPageSeen")), std::optional<bool>(true));
        QVERIFY(badge(QStringLiteral("contactRow")));

        // The shell's contact action leaves the badge; the row itself clears it. No view given:
        // the slot stays empty.
        rig.go(MainNav::contact);
        QVERIFY(badge(QStringLiteral("contactRow")));
        // Going to settings first makes the next click a real change of page; the contact tab is
        // already current after the call above, so the tab check would otherwise prove nothing.
        rig.click(rig.item(QStringLiteral("entry2")));
        QVERIFY(rig.item(QStringLiteral("settingsPage")));
        rig.click(rig.item(QStringLiteral("contactRow")));
        QCOMPARE(rig.main->nav().tab(), MainNav::contact);
        QVERIFY(!badge(QStringLiteral("contactRow")));
        QVERIFY(rig.item(QStringLiteral("contactSlot")));
        // The slot itself exists while its "item" is null: an absent contact view leaves an empty
        // place, and loading the page causes no error.
        QVERIFY(!rig.item(QStringLiteral("contactSlot"))->property("item").value<QObject*>());

        // An unknown value shows home with nothing highlighted; the next click works.
        rig.go(QStringLiteral("nope"));
        QVERIFY(rig.item(QStringLiteral("homePage")));
        // The navigation keeps the unknown value as it was given; only the page falls back to
        // home.
        QCOMPARE(rig.main->nav().tab(), QStringLiteral("nope"));
        rig.click(rig.item(QStringLiteral("entry3")));
        QVERIFY(rig.item(QStringLiteral("helpPage")));

        // Closed and opened again within the run: the same page.
        rig.windows.close(MainWindow::id);
        QVERIFY(rig.open());
        QVERIFY(rig.item(QStringLiteral("helpPage")));
        QCOMPARE(rig.refreshes, 2);
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // The symbols come from another font than the titles; drawn, each must sit level with its
    // title (ink middles within a pixel and a half), not a few pixels above it.
    void sidebarSymbolsSitLevelWithTheirTitles() {
        Rig rig;
        QQuickWindow* w = rig.open(640);
        QVERIFY(w);
        const QImage img = w->grabWindow();
        // inkMiddle() reads item coordinates as pixels, so at another ratio it would look in the
        // wrong rows and columns.
        QCOMPARE(img.devicePixelRatio(), 1.0);
        const QList<QQuickItem*> glyphs = findAll(rig.root(), QStringLiteral("glyph"));
        // The four entries and the contact row each have one symbol. Without this count an empty
        // list would skip the loop and the test would pass without measuring anything.
        QCOMPARE(glyphs.size(), 5);
        for (QQuickItem* glyph : glyphs) {
            // The title is looked for beside the symbol, under the same parent, and the whole row
            // is one level further up. Changing that nesting in the sidebar's QML means changing
            // these two lines.
            QQuickItem* title = findItem(glyph->parentItem(), QStringLiteral("title"));
            QQuickItem* row = glyph->parentItem()->parentItem();
            QVERIFY(title && row);
            const QRectF rowBox = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
            // Only the horizontal extent of the symbol is used, hence the height of 1. The rows
            // come from the whole row box, so ink that the font draws above or below the item's
            // own box is measured too.
            const double symbol = inkMiddle(img, glyph->mapRectToScene(QRectF(0, 0, glyph->width(), 1)), rowBox);
            const double text = inkMiddle(img, title->mapRectToScene(QRectF(0, 0, title->width(), 1)), rowBox);
            // Both results would be -1 if nothing were drawn, and their difference of 0 would pass
            // the check below.
            QVERIFY(symbol >= 0 && text >= 0);
            // A symbol inked in rows 10 to 21 has its middle at 15.5 and a title in rows 11 to 22
            // at 16.5, which passes; a shift of two pixels fails.
            QVERIFY2(qAbs(symbol - text) <= 1.5, qPrintable(QStringLiteral("%1: symbol middle %2, title middle %3")
                                                                 .arg(title->property("text").toString())
                                                                 .arg(symbol)
                                                                 .arg(text)));
        }
    }

    // Each turn is tested on the minute before and on the minute itself: 05:00, 11:00 and 17:00
    // already belong to the new greeting. The evening one runs across midnight until 04:59.
    void greetingBoundaries_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("key");
        QTest::newRow("04:59") << 4 << 59 << "晚上好";
        QTest::newRow("05:00") << 5 << 0 << "早安";
        QTest::newRow("10:59") << 10 << 59 << "早安";
        QTest::newRow("11:00") << 11 << 0 << "午安";
        QTest::newRow("16:59") << 16 << 59 << "午安";
        QTest::newRow("17:00") << 17 << 0 << "晚上好";
        QTest::newRow("00:00") << 0 << 0 << "晚上好";
    }
    void greetingBoundaries() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, key);
        QDateTime now(QDate(2026, 1, 1), QTime(hour, minute));
        // The clock is handed in as a function, so the result does not depend on when the tests
        // run.
        Greeting g([&] { return now; });
        QCOMPARE(g.key(), key);
    }

    void greetingTurnsAtTheMinute() {
        // The clock stands 50 ms before eleven and then jumps to 11:00:00.050. Nothing tells the
        // Greeting about it, so the new key has to appear without a call from outside, within the
        // two seconds allowed.
        QDateTime now(QDate(2026, 1, 1), QTime(10, 59, 59, 950));
        Greeting g([&] { return now; });
        QCOMPARE(g.key(), QStringLiteral("早安"));
        now = now.addMSecs(100);
        QTRY_COMPARE_WITH_TIMEOUT(g.key(), QStringLiteral("午安"), 2000);
    }

    void homeChipsFollowTheModels() {
        Rig rig;
        QVERIFY(rig.open());
        // This text holds only while the rig gives the greeting a time between 05:00 and 10:59.
        QCOMPARE(rig.item(QStringLiteral("greeting"))->property("text").toString(), QStringLiteral("早安"));
        rig.perm.micBad = true;
        // The microphone chip is clicked in its bad state while the other two are good. The exact
        // list below therefore shows that the bad chip calls its repair and that good ones stay
        // silent.
        emit rig.perm.changed();
        rig.qml.settle();
        rig.click(rig.item(QStringLiteral("micChip")));
        rig.click(rig.item(QStringLiteral("axChip")));  // good: does not react
        rig.click(rig.item(QStringLiteral("netChip")));
        QCOMPARE(rig.perm.calls, QStringList{QStringLiteral("fixMic")});
        // The shortcut chip appears only once dictation is on; the change below brings it up in
        // the window that is already open.
        QVERIFY(!shown(rig.item(QStringLiteral("shortcutChip"))));
        rig.perm.dictationOn = true;
        emit rig.perm.changed();
        rig.qml.settle();
        rig.click(rig.item(QStringLiteral("shortcutChip")));
        QVERIFY(rig.hooks.contains(QStringLiteral("openSettings dictation")));

        // The hotkey warning needs accessibility too.
        rig.perm.tapFailed = true;
        // The failed listener alone is not enough: with accessibility missing too, the warning
        // stays hidden, and it comes up as soon as accessibility is back while the failure still
        // stands.
        rig.perm.ax = false;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(!shown(rig.item(QStringLiteral("hotkeyWarning"))));
        rig.perm.ax = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(shown(rig.item(QStringLiteral("hotkeyWarning"))));

        // Forced update: one disabled chip and the other hint.
        rig.announce.forced = true;
        emit rig.announce.changed();
        rig.qml.settle();
        // The single forced chip takes the place of the others, so the bad microphone, still set
        // from above, is no longer offered for repair.
        QVERIFY(shown(rig.item(QStringLiteral("forcedChip"))));
        QVERIFY(!shown(rig.item(QStringLiteral("micChip"))));
        QCOMPARE(rig.item(QStringLiteral("hint"))->property("text").toString(), QStringLiteral("版本過舊，說話暫停；更新後即可使用。"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // The warning's button checks again (through the same command as the repair card's), shows
    // that it is checking, and says when the listener still did not start.
    void hotkeyWarningChecksAgainAndShowsTheOutcome() {
        Rig rig;
        rig.perm.tapFailed = true;
        QVERIFY(rig.open());
        // The pointer is used through all the states below, so the button has to stay the same
        // item while its label changes.
        QQuickItem* button = rig.item(QStringLiteral("requestListen"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("打開輸入監控設定"));
        QVERIFY(!shown(rig.item(QStringLiteral("recheckOutcome"))));
        rig.click(button);
        // The whole list is compared, so the press gave one command and no other. The empty list
        // of model calls shows that the button goes through the window's hook and not to the
        // permission model directly.
        QCOMPARE(rig.hooks, QStringList{QStringLiteral("recheck")});
        QVERIFY(rig.perm.calls.isEmpty());

        // The hook in the rig only records the command, so the test plays the model's part and
        // sets the checking state itself.
        rig.perm.rechecking = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QCOMPARE(button->property("text").toString(), QStringLiteral("檢查中…"));
        rig.click(button);  // busy: a second press asks nothing
        QCOMPARE(rig.hooks.size(), 1);

        // The check has ended without success: the outcome line appears and the button gets its
        // first label back, so that the user can try again.
        rig.perm.rechecking = false;
        rig.perm.recheckFailed = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(shown(rig.item(QStringLiteral("recheckOutcome"))));
        QCOMPARE(button->property("text").toString(), QStringLiteral("打開輸入監控設定"));

        // The listener came up: the warning goes.
        rig.perm.tapFailed = false;
        rig.perm.recheckFailed = false;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(!shown(rig.item(QStringLiteral("hotkeyWarning"))));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // Without a speech recogniser the captions switch shows off and does nothing, whatever is
    // stored, and its note says why; with one it follows and writes the setting.
    void captionsSwitchFollowsTheRecogniser_data() {
        QTest::addColumn<bool>("available");
        QTest::newRow("no recogniser") << false;
        QTest::newRow("recogniser") << true;
    }
    void captionsSwitchFollowsTheRecogniser() {
        QFETCH(bool, available);
        Rig rig(available);
        // The stored setting is on by default, in both rows. This is what gives the next checks
        // their meaning: without a recogniser the switch must show off although the stored value
        // says on.
        QVERIFY(rig.settings.subtitles());
        QVERIFY(rig.open());
        QQuickItem* row = rig.item(QStringLiteral("subtitlesRow"));
        QQuickItem* toggle = findItem(row, QStringLiteral("toggle"));
        QVERIFY(toggle);
        QCOMPARE(toggle->property("checked").toBool(), available);
        QCOMPARE(toggle->isEnabled(), available);
        QCOMPARE(row->property("note").toString().startsWith(QStringLiteral("這台電腦沒有可用的語音辨識")), !available);
        rig.click(toggle);
        // Without a recogniser the click meets a disabled switch and the setting stays true, which
        // is !false. With one the click turns it off, which is !true.
        QCOMPARE(rig.settings.subtitles(), !available);
        QCOMPARE(rig.hooks.contains(QStringLiteral("requestSpeech")), false);  // turned off: nothing asked
        if (available) {
            // Permission for speech is asked for on switching on only; the check above showed that
            // switching off asks nothing.
            rig.click(toggle);
            QVERIFY(rig.settings.subtitles());
            QVERIFY(rig.hooks.contains(QStringLiteral("requestSpeech")));
        }
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void lastTextCopiesExactly() {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(shown(rig.item(QStringLiteral("noLastText"))));
        QVERIFY(!shown(rig.item(QStringLiteral("copyLastText"))));
        // The line break and the tag must arrive on the clipboard character for character. A copy
        // taken from rendered rich text would lose the <b>.
        rig.dict.lastText = QStringLiteral("第一行\n第二行 <b>不是粗體</b>");
        emit rig.dict.lastTextChanged();
        rig.qml.settle();
        rig.click(rig.item(QStringLiteral("copyLastText")));
        QCOMPARE(QGuiApplication::clipboard()->text(), rig.dict.lastText);
    }

    // The figure shrinks by four pixels for each digit beyond six, from 28 to 24 to 20.
    void unitsFigureSize_data() {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<int>("size");
        QTest::newRow("six digits") << qint64(123456) << 28;
        QTest::newRow("seven digits") << qint64(1234567) << 24;
        QTest::newRow("eight digits") << qint64(12345678) << 20;
    }
    void unitsFigureSize() {
        QFETCH(qint64, units);
        QFETCH(int, size);
        Rig rig;
        // The default locale belongs to the process and stays set for the tests that run after
        // this one. It is set before the window opens, so that the figure is built with it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        rig.usage.todayUnits = units;
        QVERIFY(rig.open());
        QQuickItem* figure = rig.item(QStringLiteral("unitsFigure"));
        QCOMPARE(figure->property("font").value<QFont>().pixelSize(), size);
    }

    void repairCardActions() {
        Rig rig;
        rig.perm.showRepair = true;
        rig.perm.axBad = true;
        rig.perm.micBad = true;
        QVERIFY(rig.open());
        // With both permissions bad, the one button opens accessibility first. Once that is mended
        // the same button leads to the microphone, as the recorded order below shows.
        rig.click(rig.item(QStringLiteral("openSettings")));
        rig.perm.axBad = false;
        emit rig.perm.changed();
        rig.qml.settle();
        rig.click(rig.item(QStringLiteral("openSettings")));
        // Checked before the press as well, since a note that was there from the start would make
        // the check after it worthless.
        QVERIFY(!shown(rig.item(QStringLiteral("copiedNote"))));
        rig.click(rig.item(QStringLiteral("copyCommand")));
        QCOMPARE(QGuiApplication::clipboard()->text(), rig.perm.repairCommand);
        QVERIFY(shown(rig.item(QStringLiteral("copiedNote"))));
        rig.click(rig.item(QStringLiteral("recheck")));
        QCOMPARE(rig.hooks, (QStringList{QStringLiteral("openSettings ax"), QStringLiteral("openSettings mic"), QStringLiteral("recheck")}));
        rig.perm.showRepair = false;
        emit rig.perm.changed();
        rig.qml.settle();
        // The card is gone from the tree and not merely hidden, so a pointer to it or to its
        // buttons must not be kept past this point.
        QVERIFY(!rig.item(QStringLiteral("repairCard")));
    }

    // Where input monitoring is a group (a Wayland session) and not granted: the hotkey warning
    // names the command, and the repair card tells how to join the group (no settings pane does it)
    // and copies that command; once granted, the card is the accessibility one again.
    void keyboardGroupRepair() {
        Rig rig;
        const QString command = QStringLiteral("sudo usermod -aG input \"$USER\"");
        // A command for joining the group is what marks this kind of session for the window; the
        // flags with it describe a listener that was refused, not one that is merely not started.
        rig.perm.listenCommand = command;
        rig.perm.listenOK = false;
        rig.perm.listenBad = true;
        rig.perm.tapFailed = true;
        rig.perm.showRepair = true;
        QVERIFY(rig.open());
        QQuickItem* warning = rig.item(QStringLiteral("hotkeyWarning"));
        QVERIFY(shown(warning));
        QStringList texts;
        // Texts are gathered whether visible or not, and the sentence is only required to be among
        // them. The test for a missing keyboard filters on visibility, because it compares the
        // full list.
        for (QQuickItem* t : warning->findChildren<QQuickItem*>())
            if (t->property("text").isValid())
                texts << t->property("text").toString();
        QVERIFY2(texts.contains(QStringLiteral("按兩下 Control 還沒啟動：說箋讀不到鍵盤。請在終端機執行 ") + command +
                                QStringLiteral("，再登出、重新登入。")),
                 qPrintable(texts.join('|')));
        QQuickItem* card = rig.item(QStringLiteral("repairCard"));
        QVERIFY(card);
        // The pointer to the card is read again after the permission changes below: the card
        // switches between its two forms in place and is not built anew.
        QVERIFY(card->property("keyboardGroup").toBool());
        // What joining the group allows, before the user runs the command.
        QCOMPARE(rig.item(QStringLiteral("groupCaveat"))->property("text").toString(),
                 QStringLiteral("加入 input 群組後，你帳號下的每個程式都能讀到你按的每一個鍵。"));
        QVERIFY(shown(rig.item(QStringLiteral("groupCaveat"))));
        const QStringList silent = FocusWalk::silentTexts(*rig.windows.find(MainWindow::id), card);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        // The button is absent here, not just hidden, as there is no pane that could grant the
        // group.
        QVERIFY(!rig.item(QStringLiteral("openSettings")));
        rig.click(rig.item(QStringLiteral("copyCommand")));
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QCOMPARE(rig.item(QStringLiteral("copiedNote"))->property("text").toString(),
                 QStringLiteral("已複製，貼到終端機執行後登出、重新登入"));

        // The group is granted while accessibility turns bad, and showRepair stays true
        // throughout. The card therefore remains and has to change its wording, its buttons and
        // the command it copies.
        rig.perm.listenOK = true;
        rig.perm.listenBad = false;
        rig.perm.axBad = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(!card->property("keyboardGroup").toBool());
        QVERIFY(!shown(rig.item(QStringLiteral("groupCaveat"))));
        QVERIFY(rig.item(QStringLiteral("openSettings")));
        // The same button as before now copies the other command, so the clipboard no longer holds
        // the group's one.
        rig.click(rig.item(QStringLiteral("copyCommand")));
        QCOMPARE(QGuiApplication::clipboard()->text(), rig.perm.repairCommand);
        // The accessibility command's text (its Linux wording asks for no restart: test_texts).
        QCOMPARE(rig.item(QStringLiteral("copiedNote"))->property("text").toString(),
                 QStringLiteral("已複製，貼到終端機執行後重開說箋"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // No keyboard at all where the hotkey reads the keyboards' devices: the warning says so, with
    // nothing to press (the listener takes a keyboard as it is plugged in), and no group advice.
    void noKeyboardWarning() {
        Rig rig;
        rig.perm.listenCommand = QStringLiteral("sudo usermod -aG input \"$USER\"");
        // Neither listenBad nor tapFailed is set here: a missing keyboard alone has to bring up
        // the warning, and it must not be taken for a refused permission.
        rig.perm.listenOK = false;
        rig.perm.noKeyboard = true;
        QVERIFY(rig.open());
        QQuickItem* warning = rig.item(QStringLiteral("hotkeyWarning"));
        QVERIFY(shown(warning));
        QStringList texts;
        for (QQuickItem* t : warning->findChildren<QQuickItem*>())
            if (t->property("text").isValid() && t->isVisible())
                texts << t->property("text").toString();
        // Equality with a list of one means that no other visible text stands in the warning, such
        // as a button's label or the advice about the group.
        QCOMPARE(texts, QStringList{QStringLiteral("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。")});
        QVERIFY(!shown(rig.item(QStringLiteral("requestListen"))));
        QVERIFY(!rig.item(QStringLiteral("repairCard")));
        // The lack of a keyboard must not colour the accessibility chip, which stays good.
        QVERIFY(rig.item(QStringLiteral("axChip"))->property("ok").toBool());
        const QStringList silent = FocusWalk::silentTexts(*rig.windows.find(MainWindow::id), warning);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        shoot(rig, warning, QStringLiteral("home-no-keyboard"));

        rig.perm.noKeyboard = false;  // plugged in and readable
        rig.perm.listenOK = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(!shown(warning));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // A settings pane no program of this desktop shows: said under the chips, or in the repair
    // card when it is shown, with what to do by hand; other pages' misses are not theirs.
    void settingsMissIsSaid() {
        Rig rig;
        QVERIFY(rig.open());
        // The note exists from the start and is hidden, so this one pointer serves for all the
        // steps up to the repair card.
        QQuickItem* note = rig.item(QStringLiteral("homeSettingsNote"));
        QVERIFY(note && !shown(note));
        emit rig.perm.settingsNotOpened(QStringLiteral("mic"));
        rig.qml.settle();
        QVERIFY(shown(note));
        QCOMPARE(note->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己打開聲音設定，選好麥克風，確認沒有靜音。"));
        const QStringList silent = FocusWalk::silentTexts(*rig.windows.find(MainWindow::id), note);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        rig.perm.axBad = true;
        // A second miss replaces the text of the first: the note speaks of the pane that was asked
        // for last.
        rig.perm.ax = false;
        rig.changed();
        emit rig.perm.settingsNotOpened(QStringLiteral("ax"));
        rig.qml.settle();
        QCOMPARE(note->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己在桌面設定裡打開輔助技術（無障礙）。"));
        // A pane that home has no button for leaves the accessibility text standing; it neither
        // replaces the note nor clears it.
        emit rig.perm.settingsNotOpened(QStringLiteral("speech"));  // no button here opens it
        rig.qml.settle();
        QCOMPARE(note->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己在桌面設定裡打開輔助技術（無障礙）。"));
        shoot(rig, note, QStringLiteral("home-settings-miss"));
        // Accessibility's prompt switched it on meanwhile: nothing left to do by hand.
        rig.perm.axBad = false;
        rig.perm.ax = true;
        rig.changed();
        QVERIFY(!shown(note));

        // With the card up, the line under the chips must stay away, so that the same advice is
        // not given twice.
        rig.perm.showRepair = true;
        rig.perm.axBad = true;
        emit rig.perm.changed();
        rig.qml.settle();
        QVERIFY(!shown(note));  // the card says it
        QQuickItem* inCard = rig.item(QStringLiteral("repairSettingsNote"));
        // The accessibility miss from before the card appeared is not carried into it; the card's
        // note waits for a miss of its own.
        QVERIFY(inCard && !shown(inCard));
        // The click is only recorded by the rig, so the signal that would answer it is sent by
        // hand on the next line.
        rig.click(rig.item(QStringLiteral("openSettings")));
        emit rig.perm.settingsNotOpened(QStringLiteral("ax"));  // what the model says of that press
        rig.qml.settle();
        QVERIFY(shown(inCard));
        QCOMPARE(inCard->property("text").toString(), QStringLiteral("找不到這個桌面的設定程式。請自己在桌面設定裡打開輔助技術（無障礙）。"));
        shoot(rig, rig.item(QStringLiteral("repairCard")), QStringLiteral("repair-settings-miss"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // Numbers below 1.25 choose "1", from 1.25 up to but not including 2.5 choose "2", and from
    // 2.5 on choose "3". A missing value, zero, a negative number or a wrong type falls back to
    // "2". The text "1" and the bool true are there to show that nothing is converted: read as the
    // number 1, both would give "1".
    void pauseChoice_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("choice");
        QTest::newRow("missing") << QVariant() << "2";
        QTest::newRow("zero") << QVariant(0.0) << "2";
        QTest::newRow("negative") << QVariant(-1.0) << "2";
        QTest::newRow("1.2") << QVariant(1.2) << "1";
        QTest::newRow("1.25") << QVariant(1.25) << "2";
        QTest::newRow("2.49") << QVariant(2.49) << "2";
        QTest::newRow("2.5") << QVariant(2.5) << "3";
        QTest::newRow("10") << QVariant(10) << "3";
        QTest::newRow("text") << QVariant(QStringLiteral("1")) << "2";
        QTest::newRow("bool") << QVariant(true) << "2";
    }
    void pauseChoice() {
        QFETCH(QVariant, stored);
        QFETCH(QString, choice);
        Rig rig;
        // An invalid variant stands for a key that was never stored, so nothing is written for it.
        if (stored.isValid())
            rig.qml.defaults().set(QStringLiteral("pauseSec"), stored);
        QCOMPARE(rig.settings.pauseChoice(), choice);
    }

    void settingsActAtOnce() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::settings);
        // Pause picker: "1 秒" stores exactly 1.0.
        rig.click(findItem(rig.item(QStringLiteral("pausePicker")), QStringLiteral("segment0")));
        QCOMPARE(rig.qml.defaults().getDouble(QStringLiteral("pauseSec")), std::optional<double>(1.0));
        // The type matters as much as the value, since a pause stored as text would be ignored
        // when read and give the default choice.
        QCOMPARE(rig.qml.defaults().object(QStringLiteral("pauseSec")).typeId(), QMetaType::Double);
        // End mode "ctrl" shows the note and hides the picker.
        rig.click(findItem(rig.item(QStringLiteral("endModePicker")), QStringLiteral("segment1")));
        QCOMPARE(rig.settings.endMode(), QStringLiteral("ctrl"));
        QVERIFY(shown(rig.item(QStringLiteral("ctrlNote"))));
        QVERIFY(!shown(rig.item(QStringLiteral("pausePicker"))));
        // Script row only in Chinese.
        QVERIFY(shown(rig.item(QStringLiteral("scriptRow"))));
        rig.click(findItem(rig.item(QStringLiteral("scriptPicker")), QStringLiteral("segment1")));
        QCOMPARE(rig.settings.script(), QStringLiteral("hans"));
        // Appearance is applied on the spot.
        QVERIFY(!rig.qml.theme().dark());
        rig.click(findItem(rig.item(QStringLiteral("appearancePicker")), QStringLiteral("segment2")));
        QCOMPARE(rig.settings.appearance(), QStringLiteral("dark"));
        QVERIFY(rig.qml.theme().dark());
        // Taskbar flag written for the shell to apply.
        rig.click(rig.item(QStringLiteral("dockToggle")));
        // The switch starts on, because the setting counts as true when nothing is stored; one
        // click therefore stores false.
        QCOMPARE(rig.qml.defaults().getBool(QStringLiteral("showDock")), std::optional<bool>(false));
        // Login item: on, then a failure shows what the desktop has.
        rig.click(rig.item(QStringLiteral("loginToggle")));
        QCOMPARE(rig.login.current, LoginItem::State::enabled);
        QVERIFY(rig.item(QStringLiteral("loginToggle"))->property("checked").toBool());
        // Switching off now fails, so the login item stays enabled and the switch must return to
        // on. Showing the user's wish instead would hide that the program still starts at login.
        rig.login.failWith = Error(ErrorDomain::posix, 13);
        rig.click(rig.item(QStringLiteral("loginToggle")));
        QVERIFY(rig.item(QStringLiteral("loginToggle"))->property("checked").toBool());
        // With the failure removed the same click goes through, which shows that the failed
        // attempt left the switch usable.
        rig.login.failWith.reset();
        rig.click(rig.item(QStringLiteral("loginToggle")));
        QCOMPARE(rig.login.current, LoginItem::State::notRegistered);
        QVERIFY(!rig.item(QStringLiteral("loginToggle"))->property("checked").toBool());
        // Consent flips; onboarding opens.
        rig.click(rig.item(QStringLiteral("consentButton")));
        // Consent is false until given, and this one press turns it to true.
        QCOMPARE(rig.settings.consent(), true);
        rig.click(rig.item(QStringLiteral("onboardingButton")));
        QVERIFY(rig.hooks.contains(QStringLiteral("openOnboarding")));
        // The update mode and daily check are disabled where the updater cannot act by itself.
        QVERIFY(!rig.item(QStringLiteral("updateMode"))->isEnabled());
        QVERIFY(!rig.item(QStringLiteral("autoChecks"))->isEnabled());
        // Their note says what happens here instead: the program tells, the download page updates.
        QQuickItem* note = rig.item(QStringLiteral("updateModeNote"));
        QVERIFY(note);
        QCOMPARE(note->property("text").toString(),
                 QStringLiteral("有新版時會在首頁告訴你，按「立即更新」打開下載頁；說箋不會自己下載或安裝。"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void languageChipStoresItsCode() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::settings);
        // The rig resolves the language from this field, so it must be set before the click; the
        // rebuilt window would otherwise come up in the old language.
        rig.language = QStringLiteral("en");  // what "en" resolves to
        rig.click(rig.item(QStringLiteral("language_en")));
        QCOMPARE(rig.settings.language(), QStringLiteral("en"));
        // The window is rebuilt for the new language; the settings page is still shown.
        QTRY_VERIFY(rig.item(QStringLiteral("settingsPage")) && !shown(rig.item(QStringLiteral("scriptRow"))));
        rig.click(rig.item(QStringLiteral("language_system")));
        // The choice itself is stored and not the language it resolves to, so that a later change
        // of the system's language still takes effect.
        QCOMPARE(rig.settings.language(), QStringLiteral("system"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // The seconds in the text are the pause choice, not the stored number: missing gives 2, 1.0
    // gives 1, 1.7 gives 2 and 2.5 gives 3. An unknown end mode reads as "both", and in "ctrl"
    // mode the stored 3.0 plays no part.
    void helpStepFollowsEndModeAndPause_data() {
        QTest::addColumn<QString>("endMode");
        QTest::addColumn<QVariant>("pause");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const QString both = QStringLiteral("停 %1 秒自動送出，字放進游標處。想馬上送：按一下 Control。不要了：按 Esc。");
        QTest::newRow("both, missing") << "both" << QVariant() << "停一下" << both.arg(2);
        QTest::newRow("both, 1.0") << "both" << QVariant(1.0) << "停一下" << both.arg(1);
        QTest::newRow("unknown, 1.7") << "weird" << QVariant(1.7) << "停一下" << both.arg(2);
        // In this mode the way to send at once is two presses of Control and not one, so the text
        // differs in more than the number.
        QTest::newRow("pause, 2.5") << "pause" << QVariant(2.5) << "停一下"
                                    << QStringLiteral("停 3 秒自動送出，字放進游標處。想馬上送：再按兩下 Control。不要了：按 Esc。");
        QTest::newRow("ctrl") << "ctrl" << QVariant(3.0) << "按一下 Control" << "說完按一下 Control 就送出，字放進游標處。不要了：按 Esc。";
    }
    void helpStepFollowsEndModeAndPause() {
        QFETCH(QString, endMode);
        QFETCH(QVariant, pause);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Rig rig;
        rig.qml.defaults().set(QStringLiteral("endMode"), endMode);
        if (pause.isValid())
            rig.qml.defaults().set(QStringLiteral("pauseSec"), pause);
        QVERIFY(rig.open());
        rig.go(MainNav::help);
        QQuickItem* step = rig.item(QStringLiteral("step3"));
        // Title and text are searched inside step 3, since the object names are those of a step's
        // parts and not of this step.
        QCOMPARE(findItem(step, QStringLiteral("stepTitle"))->property("text").toString(), title);
        QCOMPARE(findItem(step, QStringLiteral("stepText"))->property("text").toString(), text);
    }

    void helpQuestionsOpenOneAtATime() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::help);
        // An answer counts as open when it is visible and has a height, so a closed one may remain
        // in the tree.
        auto open = [&](int i) { return shown(findItem(rig.item(QStringLiteral("faq%1").arg(i)), QStringLiteral("answer"))); };
        auto toggle = [&](int i) { rig.click(findItem(rig.item(QStringLiteral("faq%1").arg(i)), QStringLiteral("faqToggle"))); };
        toggle(0);
        QVERIFY(open(0));
        // Opening the third question closes the first without a press on it; pressing an open
        // question again closes it.
        toggle(2);
        QVERIFY(!open(0));
        QVERIFY(open(2));
        toggle(2);
        QVERIFY(!open(2));
        rig.click(rig.item(QStringLiteral("copyHelpCode")));
        QCOMPARE(QGuiApplication::clipboard()->text(), rig.code);
        QVERIFY(!shown(rig.item(QStringLiteral("webLinkUnopened"))));
        rig.click(rig.item(QStringLiteral("webLink")));
        QCOMPARE(rig.urls.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/saytype/"))});
        // The page shows the address without its scheme and closing slash, while the full address
        // is what is opened.
        QCOMPARE(rig.item(QStringLiteral("webLink"))->property("text").toString(), QStringLiteral("example.com/saytype"));
        QVERIFY(!shown(rig.item(QStringLiteral("webLinkUnopened"))));

        // No browser: the page says so under the link, with the address to copy. The link is
        // clicked at the very foot of the view (an answer opened above it, the page scrolled so),
        // where the note would start below the fold.
        toggle(0);
        QWindow* window = rig.windows.find(MainWindow::id);
        // At its least height the window cannot show the whole page, so that the link lies below
        // the fold as the next check requires.
        window->resize(window->width(), window->minimumHeight());
        rig.qml.settle(600);  // the answer's opening has ended
        QQuickItem* scroller = rig.item(QStringLiteral("pageScroller"));
        QQuickItem* web = rig.item(QStringLiteral("webLink"));
        // Measured in the scrolled content, not in the view, so the value does not change with the
        // scroll position.
        const QRectF atFoot = web->mapRectToItem(scroller->property("contentItem").value<QQuickItem*>(), QRectF(0, 0, web->width(), web->height()));
        QVERIFY(atFoot.bottom() > scroller->height());
        // This puts the link's lower edge 4 pixels above the foot of the view. With the edge at
        // 900 and a view 500 high, contentY becomes 404 and the edge stands at 496, leaving no
        // room for a note.
        scroller->setProperty("contentY", atFoot.bottom() + 4 - scroller->height());
        rig.qml.settle();
        // The failure arrives after the call to open has returned, as a browser launcher's exit
        // status does, so the test has to settle a little longer before it looks for the note.
        rig.urls.failLater = Error(ErrorDomain::posix, ECHILD, QStringLiteral("xdg-open ended with status 3"));
        rig.click(rig.item(QStringLiteral("webLink")));
        rig.qml.settle(50);
        QQuickItem* note = rig.item(QStringLiteral("webLinkUnopened"));
        QVERIFY(shown(note));
        QQuickItem* link = rig.item(QStringLiteral("webLink"));
        QVERIFY(note->mapToScene(QPointF(0, 0)).y() >= link->mapToScene(QPointF(0, link->height())).y());
        // The note is scrolled into view whole.
        const QRectF seen = note->mapRectToItem(scroller, QRectF(0, 0, note->width(), note->height()));
        QVERIFY2(seen.top() >= 0 && seen.bottom() <= scroller->height(),
                 qPrintable(QStringLiteral("note at %1..%2 of a page %3 high").arg(seen.top()).arg(seen.bottom()).arg(scroller->height())));
        QCOMPARE(findItem(note, QStringLiteral("unopenedLink"))->property("text").toString(), QStringLiteral("https://example.com/saytype/"));
        // Emptied first, so that the address found afterwards can only come from the note's own
        // button.
        QGuiApplication::clipboard()->clear();
        rig.click(findItem(note, QStringLiteral("copyUnopenedLink")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.com/saytype/"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void deviceCodeCardCopies() {
        Rig rig;
        QVERIFY(rig.open());
        QCOMPARE(rig.item(QStringLiteral("code"))->property("text").toString(), rig.code);
        QQuickItem* button = rig.item(QStringLiteral("copyCode"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("複製"));
        // Another text goes in first because a test before this one may have left the same code on
        // the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("other"));
        rig.click(button);
        QCOMPARE(QGuiApplication::clipboard()->text(), rig.code);
        QCOMPARE(button->property("text").toString(), QStringLiteral("已複製"));

        // A code of the usual twelve characters keeps the link on its line; a long one puts the
        // link under it rather than cutting the code (the language tests check the fit).
        for (const QString& code : {QStringLiteral("ab12cd34ef56"), QStringLiteral("shuojian-device-code-0123456789")}) {
            rig.code = code;
            // The window is closed and opened again so that it is built with the new code; nothing
            // announces a change of this field.
            rig.windows.close(MainWindow::id);
            QVERIFY(rig.open());
            QQuickItem* text = rig.item(QStringLiteral("code"));
            QQuickItem* link = rig.item(QStringLiteral("copyCode"));
            // The link counts as below when its top is at or under the bottom of the code's text.
            // The short code has 12 characters and must give false, the long one has 31 and must
            // give true.
            const bool below = link->mapToScene(QPointF(0, 0)).y() >= text->mapToScene(QPointF(0, text->height())).y();
            QCOMPARE(below, code.size() > 12);
            // The drawn text may not be wider than its item, which would mean a code running out
            // of the card.
            QVERIFY(text->property("contentWidth").toDouble() <= text->width());
        }
    }

    void announcementCardStates() {
        Rig rig;
        QVERIFY(rig.open());
        QVERIFY(!shown(rig.item(QStringLiteral("infoCard"))));
        QVERIFY(!shown(rig.item(QStringLiteral("forcedCard"))));
        rig.announce.hasNotice = true;
        rig.announce.noticeId = QStringLiteral("n7");
        // A notice with a title only: the card must come up without the body and, as there is no
        // update, without the update row. The tags in the title are outside text like any other.
        rig.announce.notice = {{QStringLiteral("title"), QStringLiteral("<b>標題</b>")}};
        emit rig.announce.changed();
        rig.qml.settle();
        QVERIFY(shown(rig.item(QStringLiteral("infoCard"))));
        QVERIFY(!shown(rig.item(QStringLiteral("updateRow"))));
        QVERIFY(!shown(rig.item(QStringLiteral("noticeBody"))));
        rig.click(rig.item(QStringLiteral("dismissNotice")));
        // The notice's own id is passed on, so it is that notice which is marked as read.
        QCOMPARE(rig.announce.calls, QStringList{QStringLiteral("markRead n7")});
        rig.announce.hasUpdate = true;
        rig.announce.canUpdate = true;
        emit rig.announce.changed();
        rig.qml.settle();
        rig.click(rig.item(QStringLiteral("compactUpdate")));
        QCOMPARE(rig.updates.calls, QStringList{QStringLiteral("checkNow")});
        // No signal follows this change, so the button must ask whether the updater can check at
        // the moment it is pressed. The second press then opens the download page instead.
        rig.updates.canCheck = false;
        rig.click(rig.item(QStringLiteral("compactUpdate")));
        QVERIFY(rig.announce.calls.contains(QStringLiteral("openDownloadPage")));
        // A forced update takes over: its card replaces the one with notice and update, though
        // both of these are still set.
        rig.announce.forced = true;
        rig.announce.downloadURL = QStringLiteral("https://example.com/dl");
        emit rig.announce.changed();
        rig.qml.settle();
        QVERIFY(shown(rig.item(QStringLiteral("forcedCard"))));
        QVERIFY(!shown(rig.item(QStringLiteral("infoCard"))));
        QVERIFY(shown(rig.item(QStringLiteral("fallbackLine"))));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    // The download page no browser could open shows in the card whose button or link asked for
    // it, and nowhere for a link clicked elsewhere.
    void announcementCardShowsUnopenedPage() {
        // The opener and the link model are declared before the rig and so destroyed after it. The
        // rig holds a plain pointer to `links`, which must stay valid for as long as the window
        // exists.
        FakeUrlOpener none;
        none.failWith = Error(ErrorDomain::posix, ENOENT, QStringLiteral("xdg-open not found"));
        LinkOpener links(none, [](const QString&) {});
        Rig rig;
        rig.announce.links = &links;
        rig.announce.hasUpdate = true;
        rig.announce.canUpdate = true;
        QVERIFY(rig.open());
        QVERIFY(shown(rig.item(QStringLiteral("infoCard"))));
        const QString page = QStringLiteral("https://example.com/dl");
        // The second argument says who asked. The address is the same in both calls, so only this
        // tag can keep the help page's miss out of the announcement card.
        links.open(page, QStringLiteral("help.web"));
        rig.qml.settle();
        QVERIFY(!shown(rig.item(QStringLiteral("updateUnopened"))));
        links.open(page, QStringLiteral("download"));
        rig.qml.settle();
        QQuickItem* note = rig.item(QStringLiteral("updateUnopened"));
        QVERIFY(shown(note));
        QVERIFY(QmlHarness::findItem(rig.item(QStringLiteral("infoCard")), QStringLiteral("updateUnopened")));
        QCOMPARE(findItem(note, QStringLiteral("unopenedLink"))->property("text").toString(), page);

        // Nothing is opened again here: the miss already known has to appear in the forced card
        // once that card takes over.
        rig.announce.forced = true;
        rig.announce.downloadURL = page;
        emit rig.announce.changed();
        rig.qml.settle();
        QQuickItem* forced = rig.item(QStringLiteral("forcedUnopened"));
        QVERIFY(shown(forced));
        QVERIFY(QmlHarness::findItem(rig.item(QStringLiteral("forcedCard")), QStringLiteral("forcedUnopened")));
        // The note stands no higher than the line with the link it belongs to.
        QVERIFY(forced->mapToScene(QPointF(0, 0)).y() >= rig.item(QStringLiteral("fallbackLine"))->mapToScene(QPointF(0, 0)).y());
        QGuiApplication::clipboard()->clear();
        rig.click(findItem(forced, QStringLiteral("copyUnopenedLink")));
        QCOMPARE(QGuiApplication::clipboard()->text(), page);
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void updateCardStates() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::mine);
        QVERIFY(!shown(rig.item(QStringLiteral("updateCard"))));
        // An update without a known version gets the plain title; the version is worked into it as
        // soon as it is known.
        rig.updates.available = true;
        emit rig.updates.changed();
        rig.qml.settle();
        QCOMPARE(rig.item(QStringLiteral("updateTitle"))->property("text").toString(), QStringLiteral("立即更新"));
        rig.updates.newVersion = QStringLiteral("2.0");
        emit rig.updates.changed();
        rig.qml.settle();
        QCOMPARE(rig.item(QStringLiteral("updateTitle"))->property("text").toString(), QStringLiteral("有新版本 2.0，立即更新"));
        rig.click(rig.item(QStringLiteral("later")));
        QVERIFY(rig.updates.dismissed);
        QVERIFY(!shown(rig.item(QStringLiteral("updateCard"))));
        rig.go(MainNav::settings);
        QQuickItem* check = rig.item(QStringLiteral("checkNow"));
        QVERIFY(check->isEnabled());
        // The button is disabled for as long as the check runs and says so in its title, through
        // the same item as before.
        rig.updates.checking = true;
        emit rig.updates.changed();
        rig.qml.settle();
        QVERIFY(!check->isEnabled());
        QCOMPARE(check->property("title").toString(), QStringLiteral("檢查中…"));
        QVERIFY(rig.item(QStringLiteral("lastCheck"))->property("text").toString().contains(QStringLiteral("尚未檢查")));
    }

    void wrongTypesAndLongTextsStayInside() {
        Rig rig;
        Defaults& d = rig.qml.defaults();
        // A list fits none of these keys, so each setting has to fall back to its default when
        // read.
        for (const char* key : {"pauseSec", "endMode", "script", "style", "language", "appearance", "consent", "showDock",
                                "subtitles", "sound", "dictationShortcutDone", "myPageSeen", "contactSeen"})
            d.set(QString::fromLatin1(key), QVariantList{1, QStringLiteral("x")});
        // These two are nearer misses: a number for a mode, and the text "true" for a switch. The
        // text must not count as consent, which only a stored bool can give.
        d.set(QStringLiteral("endMode"), 42);
        d.set(QStringLiteral("consent"), QStringLiteral("true"));
        QCOMPARE(rig.settings.endMode(), QStringLiteral("both"));
        QCOMPARE(rig.settings.showDock(), true);
        QCOMPARE(rig.settings.consent(), false);
        // Ten thousand characters without a space give the layout no word boundary to break at.
        const QString longText = QString(10000, QChar(0x5B57));
        rig.dict.lastText = longText;
        rig.usage.raw = {{QStringLiteral("week_report"), QStringLiteral("bad")}};
        rig.code = longText;
        rig.announce.hasNotice = true;
        rig.announce.notice = {{QStringLiteral("title"), longText}, {QStringLiteral("body"), longText}};
        // Five hundred rows of that length put weight on the list as well as on the width of a
        // single row.
        for (int i = 0; i < 500; ++i)
            rig.recent.list.push_back(RecentRow{QStringLiteral("t%1").arg(i), 1.7e9 - i, longText, RecentRow::Kind::text, std::nullopt});
        QQuickWindow* w = rig.open(640);
        QVERIFY(w);
        for (const QString& tab : {MainNav::home, MainNav::mine, MainNav::settings, MainNav::help}) {
            rig.go(tab);
            QQuickItem* page = rig.item(QStringLiteral("pageLoader"));
            QVERIFY(page->width() <= w->width());
            // The one pixel allows for rounding; anything wider means that a long text has pushed
            // the page beyond its own width.
            QVERIFY2(page->childrenRect().width() <= page->width() + 1, qPrintable(tab));
        }
        // The sidebar must not give up any of its width to the long texts beside it.
        QVERIFY(rig.item(QStringLiteral("sidebar"))->width() == 220);
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void vocabularyCardAddsAndRemoves() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::mine);
        QQuickItem* card = rig.item(QStringLiteral("termsCard"));
        QVERIFY(!shown(rig.item(QStringLiteral("termsContent"))));
        rig.click(rig.item(QStringLiteral("termsHeader")));
        QTest::qWait(300);  // the card opens over 0.15 s
        QVERIFY(shown(rig.item(QStringLiteral("noTerms"))));
        QQuickItem* input = rig.item(QStringLiteral("termInput"));
        // This entry is not accepted. The hint appears and the field keeps the text, so that the
        // user can correct it instead of typing it again.
        input->setProperty("text", QStringLiteral("新足->新竹"));
        rig.click(rig.item(QStringLiteral("addTerm")));
        QVERIFY(shown(rig.item(QStringLiteral("termHint"))));
        QCOMPARE(input->property("text").toString(), QStringLiteral("新足->新竹"));
        input->setProperty("text", QStringLiteral("Tilvero"));
        // A key press goes to the item that has the focus, so the field needs it before Return can
        // add the term. On success the field is emptied and the hint goes away.
        input->forceActiveFocus();
        QTest::keyClick(rig.windows.find(MainWindow::id), Qt::Key_Return);
        rig.qml.settle();
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(!shown(rig.item(QStringLiteral("termHint"))));
        QCOMPARE(findAll(card, QStringLiteral("chip")).size(), 1);
        rig.click(rig.item(QStringLiteral("removeChip")));
        QCOMPARE(findAll(card, QStringLiteral("chip")).size(), 0);
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void pageScrollBarFollowsAndMoves() {
        Rig rig;
        QQuickWindow* w = rig.open(640);
        QVERIFY(w);
        rig.go(MainNav::settings);
        QQuickItem* bar = rig.item(QStringLiteral("pageScrollBar"));
        QQuickItem* handle = rig.item(QStringLiteral("scrollHandle"));
        QQuickItem* scroller = rig.item(QStringLiteral("pageScroller"));
        QVERIFY(shown(bar));
        // The distance the page can scroll, for example 1500 - 640 = 860. It must be above zero,
        // or there would be no bar to test.
        const double travel = scroller->property("contentHeight").toDouble() - scroller->height();
        QVERIFY(travel > 0);
        QCOMPARE(handle->y(), 0.0);

        // Dragging the handle to the bottom shows the end of the page; the handle follows.
        const QPoint grab = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(w, Qt::LeftButton, {}, grab);
        // The pointer moves in steps of 40, as a drag does, and ends past the window's lower edge.
        // The handle has to stop at the end of its track, which the exact comparisons below rely
        // on.
        for (int y = grab.y(); y <= w->height() + 40; y += 40)
            QTest::mouseMove(w, QPoint(grab.x(), y));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(grab.x(), w->height() - 1));
        rig.qml.settle();
        QCOMPARE(scroller->property("contentY").toDouble(), travel);
        QCOMPARE(handle->y() + handle->height(), bar->height());

        // A click on the track above the handle moves up one page.
        const QPoint above = bar->mapToScene(QPointF(bar->width() / 2, 4)).toPoint();
        QTest::mouseClick(w, Qt::LeftButton, {}, above);
        rig.qml.settle();
        // One page is the height of the view: a travel of 860 with a view of 640 leaves 220. A
        // page with less than one view to scroll ends at 0 and not at a negative position.
        QCOMPARE(scroller->property("contentY").toDouble(), std::max(0.0, travel - scroller->height()));

        // A page that fits shows no bar.
        w->resize(860, 4000);
        rig.go(MainNav::help);
        QVERIFY(!bar->isVisible());
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void vocabularyCardFolderRow() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::mine);
        rig.click(rig.item(QStringLiteral("termsHeader")));
        QTest::qWait(300);
        QQuickItem* path = rig.item(QStringLiteral("folderPath"));
        QVERIFY(shown(path));
        QCOMPARE(path->property("text").toString(), QStringLiteral("未設定"));
        QVERIFY(!rig.item(QStringLiteral("clearFolder"))->isVisible());

        // The picker: made on demand, and its answer reaches the model as a folder; the path is
        // drawn as plain text, never as markup.
        QVERIFY(!rig.item(QStringLiteral("folderPicker"))->property("item").value<QObject*>());
        rig.click(rig.item(QStringLiteral("chooseFolder")));
        QObject* dialog = rig.item(QStringLiteral("folderPicker"))->property("item").value<QObject*>();
        QVERIFY(dialog);
        // With no folder set it opens in the home folder, not in the program's working folder.
        QVERIFY(QDir::currentPath() != QDir::homePath());
        QCOMPARE(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
        shoot(rig, rig.root(), QStringLiteral("folder-picker"));
        // The path has a space, a tag and a '#', which would begin a fragment if the address were
        // put together as plain text. fromLocalFile() encodes it, and the whole path has to come
        // back.
        const QString odd = QStringLiteral("/tmp/<b>同步 #1</b>");
        // The dialog's two signals are sent by name in the order of a real choice: "chosen" hands
        // over the folder, then "done" lets the window drop the dialog.
        QMetaObject::invokeMethod(dialog, "chosen", Q_ARG(QString, QUrl::fromLocalFile(odd).toString()));
        QMetaObject::invokeMethod(dialog, "done");
        rig.qml.settle();
        QCOMPARE(rig.sync.calls, QStringList{QStringLiteral("setFolder ") + odd});
        QCOMPARE(path->property("text").toString(), odd);
        QCOMPARE(path->property("textFormat").toInt(), int(Qt::PlainText));
        // Set but not usable: the note says so rather than "no folder".
        QQuickItem* card = rig.item(QStringLiteral("termsCard"));
        QCOMPARE(card->property("note").toString(), QStringLiteral("只存在這台電腦（同步資料夾目前無法使用）"));
        rig.sync.available = true;
        emit rig.sync.availableChanged();
        QCOMPARE(card->property("note").toString(), QStringLiteral("已與 iCloud 自動同步"));
        // The dialog is gone after "done", so each opening builds a new one and sets its starting
        // folder afresh.
        QVERIFY(!rig.item(QStringLiteral("folderPicker"))->property("item").value<QObject*>());
        // Opened again: in the folder set before while it is there, else at home again.
        const auto reopen = [&rig] {
            rig.click(rig.item(QStringLiteral("chooseFolder")));
            QObject* d = rig.item(QStringLiteral("folderPicker"))->property("item").value<QObject*>();
            const QUrl at = d ? d->property("currentFolder").toUrl() : QUrl();
            if (d)
                QMetaObject::invokeMethod(d, "done");
            rig.qml.settle();
            return at;
        };
        QCOMPARE(reopen(), QUrl::fromLocalFile(QDir::homePath()));  // the odd folder does not exist
        // This folder has a space and Chinese characters in its name and really exists, which is
        // the condition for starting in it.
        const QString shared = TestSupport::sandboxRoot() + QStringLiteral("/共用 同步");
        QVERIFY(QDir().mkpath(shared));
        rig.sync.setFolder(shared);
        QCOMPARE(reopen(), QUrl::fromLocalFile(shared));

        // A long path is cut inside the row rather than stretching the card.
        rig.sync.setFolder(QStringLiteral("/mnt/") + QString(400, QLatin1Char('x')));
        rig.qml.settle();
        QQuickItem* row = rig.item(QStringLiteral("folderRow"));
        // The right edge of the path, put into the row's coordinates, must lie within the row; the
        // check after it makes sure that the button beside it has not been pushed away.
        QVERIFY(path->mapToItem(row, QPointF(path->width(), 0)).x() <= row->width());
        QVERIFY(shown(rig.item(QStringLiteral("chooseFolder"))));
        MyTerms::saveList(rig.qml.defaults(), MyTerms::kTermsKey, {QStringLiteral("Tilvero"), QStringLiteral("新足→新竹")});
        // Saving the list writes the settings only; this signal is what lets the card show the new
        // terms.
        emit rig.sync.localRevChanged();
        shoot(rig, rig.item(QStringLiteral("termsCard")), QStringLiteral("terms-card"));
        MyTerms::saveList(rig.qml.defaults(), MyTerms::kTermsKey, {});
        emit rig.sync.localRevChanged();

        rig.click(rig.item(QStringLiteral("clearFolder")));
        QCOMPARE(rig.sync.calls.last(), QStringLiteral("clearFolder"));
        QCOMPARE(path->property("text").toString(), QStringLiteral("未設定"));
        QVERIFY(!rig.item(QStringLiteral("clearFolder"))->isVisible());
        // Without a folder the note differs from the one seen earlier, where a folder was set but
        // could not be used.
        rig.sync.available = false;
        emit rig.sync.availableChanged();
        QCOMPARE(card->property("note").toString(), QStringLiteral("只存在這台 Mac（未開啟 iCloud）"));

        // What is not an absolute folder never reaches the store.
        TermsModel model(rig.qml.defaults(), &rig.sync);
        const int before = int(rig.sync.calls.size());
        // Empty text, a relative path, a web address and a file address with a relative path: each
        // must be dropped before the store is called, so the number of calls stays as it was.
        for (const QString& bad : {QString(), QStringLiteral("relative/dir"), QStringLiteral("https://example.com/x"),
                                   QStringLiteral("file:relative")})
            model.chooseFolder(bad);
        QCOMPARE(int(rig.sync.calls.size()), before);
        // The address is decoded on the way in, so %20 reaches the store as a space, and it turns
        // back into an equal address when read.
        model.chooseFolder(QStringLiteral("file:///srv/sync%20dir"));
        QCOMPARE(rig.sync.calls.last(), QStringLiteral("setFolder /srv/sync dir"));
        QCOMPARE(model.folderUrl(), QUrl::fromLocalFile(QStringLiteral("/srv/sync dir")));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void outputLanguageCardFollowsTheService() {
        Rig rig;
        QVERIFY(rig.open());
        rig.go(MainNav::settings);
        QVERIFY(!shown(rig.item(QStringLiteral("outputLanguages"))));
        rig.usage.raw = {{QStringLiteral("tr"), QVariantMap{{QStringLiteral("on"), true}}}};
        emit rig.usage.changed();
        // The settings page is left and entered again, so that it is shown afresh with the
        // service's new answer.
        rig.go(MainNav::home);
        rig.go(MainNav::settings);
        QVERIFY(shown(rig.item(QStringLiteral("outputLanguages"))));
        rig.click(rig.item(QStringLiteral("tr_en")));
        QCOMPARE(rig.item(QStringLiteral("trCount"))->property("text").toString(), QStringLiteral("已勾 1 項"));
        shoot(rig, rig.item(QStringLiteral("outputLanguages")), QStringLiteral("output-languages"));
        QVERIFY(rig.qml.takeWarnings().isEmpty());
    }

    void loginSwitchWritesTheAutostartEntry() {
        // The entry and the program lie in separate temporary folders, which are removed at the
        // end of the test, so the user's own autostart folder is not touched.
        QTemporaryDir dir, programs;
        // The space in the folder name makes sure that the entry can name a program whose path
        // needs quoting.
        const QString program = programs.filePath(QStringLiteral("My Apps/shuojian"));
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), program));  // the switch reads on only for a program that runs
        AutostartEntry entry(QStringLiteral("com.example.test"), program, dir.path());
        Rig rig;
        WindowActions actions(entry, rig.urls, {});
        QCOMPARE(actions.launchAtLogin(), false);
        actions.setLaunchAtLogin(true);
        QVERIFY(QFile::exists(entry.filePath()));
        QVERIFY(actions.launchAtLogin());
        actions.setLaunchAtLogin(false);
        QVERIFY(!QFile::exists(entry.filePath()));
        // An entry the user switched off reads as off; the switch shows it.
        actions.setLaunchAtLogin(true);
        // The file is changed behind the back of `actions`, so the final reading of off can only
        // come from reading the entry again and not from remembering the last switch.
        QFile f(entry.filePath());
        QVERIFY(f.open(QIODevice::Append));
        f.write("Hidden=true\n");
        f.close();
        QCOMPARE(actions.launchAtLogin(), false);
    }

    void outsideTextReachesNoServer() {
        QTcpServer server;
        // Only the local address is used, and the system picks a free port, so the test needs no
        // network and cannot collide with another server.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Shown as rich text, this tag would make Qt fetch the picture, and the fetch would arrive
        // at the server as a connection. It is placed in the last text, the notice and the recent
        // list.
        const QString img = QStringLiteral("<img src=http://127.0.0.1:%1/x.png>").arg(server.serverPort());
        Rig rig;
        rig.dict.lastText = img;
        rig.announce.hasNotice = true;
        rig.announce.notice = {{QStringLiteral("title"), img}, {QStringLiteral("body"), img}};
        rig.recent.list = {RecentRow{QStringLiteral("t1"), 1.7e9, img, RecentRow::Kind::text, std::nullopt}};
        QVERIFY(rig.open());
        rig.go(MainNav::mine);
        rig.go(MainNav::home);
        // Waiting runs the event loop, which both gives a fetch time to start and lets the server
        // take notice of it.
        QTest::qWait(300);
        QVERIFY(!server.hasPendingConnections());
        // The tag is still there as ordinary characters, so the text is displayed in full and was
        // not dropped to avoid the fetch.
        QCOMPARE(rig.item(QStringLiteral("lastText"))->property("text").toString(), img);
    }
};

// The macro supplies the program's main function. The include after it brings in the meta-object
// code that Q_OBJECT requires when a class is declared in a .cpp file, so it must stay in place
// and keep this file's name.
SHUOJIAN_QML_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
