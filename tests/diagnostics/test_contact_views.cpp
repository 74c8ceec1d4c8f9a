// The contact page, the report sheet and the mail fallback loaded offscreen against the real
// models with stand-in collaborators (a scripted report and send, a settings store in a temporary
// folder): what each state draws, the buttons' actions, Esc and Return, the copied texts read
// back from the clipboard, plain text only. Any QML warning fails the test.
// With SHUOJIAN_SHOTS_DIR set, every state is also saved there as a PNG in both appearances.
#include "common/L10n.h"
#include "diagnostics/ContactFallback.h"
#include "diagnostics/ContactFallbackWindow.h"
#include "diagnostics/ContactMail.h"
#include "diagnostics/ContactPage.h"
#include "diagnostics/DiagFlow.h"
#include "diagnostics/DiagUploader.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/QmlHarness.h"
#include "tests/diagnostics/SendGate.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQuickView>

#include <condition_variable>
#include <mutex>

namespace {

// The 30 microphone lines make the preview taller than its box, which the keyboard scrolling test
// needs. The seconds are padded to two digits, so i = 7 gives "08:05:07.042". The markup in the
// model name would show up as formatting if any text were not drawn plain.
DiagReport sampleReport() {
    DiagReport r;
    r.appVersion = QStringLiteral("1.0");
    r.build = QStringLiteral("57");
    r.model = QStringLiteral("<b>ThinkPad</b> X1 &amp;");  // drawn as typed
    r.os = QStringLiteral("Debian 12");
    r.lang = QStringLiteral("zh");
    r.deviceCode = QStringLiteral("ab12cd34ef56");
    for (int i = 0; i < 30; ++i)
        r.mic << QStringLiteral("09-14 08:05:%1.042 熱鍵收到（按兩下 Control）").arg(i, 2, 10, QLatin1Char('0'));
    r.net << QStringLiteral("I net ev=net kind=t http=200");
    return r;
}


// The page's clock hook returns this fixed time, so ages measured against it are exact to the
// second and do not depend on how long a test runs.
constexpr double kNow = 2000000;

}  // namespace

// init() builds a new harness, settings store, flow and page for each test and data row, and
// cleanup() takes them down in a fixed order. The tests act through the window or the models and
// read the result back from the QML items. Sends run against the gate, which holds them until the
// test releases an answer, so the "sending" phase lasts as long as a test needs to look at it.
class TestContactViews : public QObject {
    Q_OBJECT

    TestSettings settings;

    std::unique_ptr<QmlHarness> h;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Defaults> store;
    // Shared by all tests, unlike the objects below it, so init() has to clear the answer a
    // previous test left behind.
    SendGate gate;
    std::unique_ptr<DiagFlow> flow;
    std::unique_ptr<ContactPage> page;
    // Counts the calls of the page's mail hook; no mail is opened.
    int mails = 0;
    QQuickItem* view = nullptr;

    // Logs the name of a missing item, since the check that then fails on a null pointer would not
    // tell which one it was.
    QQuickItem* item(const char* name) {
        auto* i = h->find<QQuickItem>(QString::fromLatin1(name));
        if (!i)
            qWarning("no item %s", name);
        return i;
    }
    // Items of the sheet (a popup: drawn in the window's overlay, owned by the page).
    QQuickItem* sheetItem(const char* name) { return h->find<QQuickItem>(QString::fromLatin1(name)); }
    // isVisible() takes the parents into account, while opacity() is the item's own. A button
    // dimmed to 0.45 still counts as shown.
    bool shown(QQuickItem* i) { return i && i->isVisible() && i->opacity() > 0; }
    // A sheet item that does not exist counts as closed, and unlike item() the lookup does not
    // warn about it.
    bool sheetOpen() {
        QQuickItem* s = sheetItem("diagSheet");
        return s && s->isVisible();
    }
    // Sends a real mouse click to the item's centre in the window, so a disabled or covered button
    // reacts as it would for a user. Only visibility is required, which lets a test click a
    // disabled button on purpose. A failed check here leaves just this helper; the calling test
    // runs on.
    void click(QQuickItem* i) {
        QVERIFY(i && i->isVisible());
        const QPointF c = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, c.toPoint());
        h->settle(20);
    }
    // The key goes to the window, and from there to whatever item has the focus at that moment.
    void key(Qt::Key k) {
        QTest::keyClick(&h->window(), k);
        h->settle(20);
    }
    // Writes the opening time relative to kNow: 60 gives 1999940, and a negative age lies in the
    // future, so -5 gives 2000005. The store is changed behind the page's back, hence the
    // refresh().
    void openDiagnostics(bool open, double openedAgo = 60) {
        store->set(QStringLiteral("diag.open"), open);
        store->set(QStringLiteral("diag.openAt"), kNow - openedAgo);
        page->refresh();
        h->settle();
    }
    // Stores a code through the uploader's own remember(), so the record has the form the page
    // reads. Nothing is sent, and the empty target is enough. The code is dated three days back,
    // at 2000000 - 259200 = 1740800.
    void keepCode(const QString& code) {
        DiagUploader(DiagUploader::Target{}, *store).remember(DiagSendResult::ok(code, false), QStringLiteral("0123"), kNow - 3 * 86400);
        page->refresh();
        h->settle();
    }
    // Needs a flow that can send, in preview or after a failure. send() moves to "sending" before
    // it returns, so the later wait for another phase cannot end on the old one. It returns for
    // success and failure alike; the caller checks which it was.
    void sendAndAnswer(const DiagSendResult& r) {
        flow->send();
        QCOMPARE(flow->phaseName(), QStringLiteral("sending"));
        gate.release(r);
        QVERIFY(TestSupport::waitUntil([&] { return flow->phase() != DiagFlow::Sending; }, 5000));
        h->settle();
    }

    // The fallback view in place of the page (hidden, so that only the fallback draws).
    QQuickItem* loadFallback(ContactFallback& model) {
        view->setVisible(false);
        QQuickItem* v = h->loadUrl(QUrl(QStringLiteral("qrc:/shuojian/diagnostics/ContactFallbackView.qml")),
                                   {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}});
        // The window takes the view's own size, so that clicks land inside it and a grabbed
        // picture has no spare margin.
        if (v)
            h->window().resize(int(v->width()), int(v->height()));
        return v;
    }

private slots:
    // Once for the whole class, because the expected texts in these tests are the Chinese ones.
    void initTestCase() {
        settings.set(QStringLiteral("language"), QStringLiteral("zh"));
        L10n::clearCache();
    }
    void init() {
        // cleanup() releases an answer even when no send is waiting. Left in place, it would
        // answer the next test's first send at once.
        gate.answer.reset();
        h = std::make_unique<QmlHarness>();
        dir = std::make_unique<QTemporaryDir>();
        store = std::make_unique<Defaults>(dir->filePath(QStringLiteral("s.json")));
        // The send hook blocks in the gate and hands on the stop token, so a cancelled send does
        // not have to wait for an answer. The third hook is left empty.
        flow = std::make_unique<DiagFlow>(DiagFlow::Hooks{[] { return sampleReport(); },
                                                          [this](const DiagReport&, std::stop_token st) { return gate.wait(st); },
                                                          {},
                                                          QGuiApplication::clipboard()});
        mails = 0;
        // The page works on the same store and flow as the tests, so it has to be destroyed before
        // either of them.
        page = std::make_unique<ContactPage>(*store, *flow, [] { return kNow; }, [this] { ++mails; });
        view = h->loadUrl(QUrl(QStringLiteral("qrc:/shuojian/diagnostics/ContactView.qml")),
                          {{QStringLiteral("model"), QVariant::fromValue<QObject*>(page.get())}});
        // The harness warnings carry the QML load error, which a bare null check would hide.
        QVERIFY2(view, qPrintable(h->takeWarnings().join('\n')));
    }
    // The order matters. Warnings are taken while the harness exists; the harness with its QML
    // goes before the page and flow that the QML is bound to; the gate is released before the flow
    // goes, so that no send is left blocked. The check comes last, because a failing one returns
    // and would skip the teardown.
    void cleanup() {
        const QStringList w = h->takeWarnings();
        h.reset();
        page.reset();
        gate.release(DiagSendResult::failed(DiagFail::network));  // a send still waiting ends
        flow.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join('\n')));
    }

    // What the page offers with and without diagnostics, and with a kept code.
    void pageStates_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<double>("openedAgo");
        QTest::addColumn<bool>("withCode");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("codeShown");
        // An age of -1 is a marker for writing no record at all; see the test body. The -5 further
        // down is a real age.
        QTest::newRow("no record") << false << -1.0 << false << false << false;
        QTest::newRow("open") << true << 60.0 << false << true << false;
        QTest::newRow("open, code") << true << 60.0 << true << true << true;
        // The limit is inclusive: 86400 seconds still offers the report, 86401 does not.
        QTest::newRow("open a day ago to the second") << true << 86400.0 << true << true << true;
        QTest::newRow("a second too late") << true << 86401.0 << true << false << false;
        QTest::newRow("opening in the future") << true << -5.0 << true << false << false;
        // A kept code does not show by itself; it appears only while the report is offered.
        QTest::newRow("closed, code") << false << 60.0 << true << false << false;
    }
    void pageStates() {
        QFETCH(bool, open);
        QFETCH(double, openedAgo);
        QFETCH(bool, withCode);
        QFETCH(bool, offered);
        QFETCH(bool, codeShown);
        if (openedAgo != -1.0)
            openDiagnostics(open, openedAgo);
        if (withCode)
            keepCode(QStringLiteral("K9X2-77AB"));
        QCOMPARE(shown(item("hint")), offered);
        QCOMPARE(shown(item("reportButton")), offered);
        QVERIFY(shown(item("mailButton")));
        // Mail is the primary (filled) action without the report, the outlined one beside it.
        const QColor mailFill = item("mailButton")->property("fill").value<QColor>();
        QCOMPARE(mailFill, offered ? h->theme().cardBg() : h->theme().accent());
        QCOMPARE(shown(item("codeLine")), codeShown);
        if (codeShown)
            QCOMPARE(item("codeLine")->property("text").toString(), QStringLiteral("診斷代碼：K9X2-77AB"));
        QVERIFY(!sheetOpen());
        // Mail is available in every row of the table, whether or not the report is offered.
        click(item("mailButton"));
        QCOMPARE(mails, 1);
    }

    // The report sheet through every phase: preview, sending, failed (each kind), done.
    void sheetPhases() {
        // Without this the report button is hidden and the click below has nothing to hit.
        openDiagnostics(true);
        click(item("reportButton"));
        QCOMPARE(flow->phaseName(), QStringLiteral("preview"));
        QVERIFY(sheetOpen());
        // The preview shows exactly the upload text, and every row as a line of plain text.
        QCOMPARE(sheetItem("uploadText")->property("text").toString(), flow->uploadText());
        QCOMPARE(sheetItem("uploadText")->property("textFormat").toInt(), 0 /* PlainText */);
        const QStringList rows = flow->rowLines();
        // A lower bound, so that the loop below cannot pass by having no rows to look at.
        QVERIFY(rows.size() >= 4);
        for (int i = 0; i < rows.size(); ++i) {
            QQuickItem* row = nullptr;
            for (QQuickItem* c : sheetItem("rows")->childItems())
                if (c->objectName() == QStringLiteral("row%1").arg(i))
                    row = c;
            QVERIFY(row);
            auto* text = row->findChild<QQuickItem*>(QStringLiteral("rowText"));
            QCOMPARE(text->property("text").toString(), rows[i]);
            QCOMPARE(text->property("textFormat").toInt(), 0);
        }
        QVERIFY(!shown(sheetItem("failText")));
        QVERIFY(!shown(sheetItem("progress")));
        QCOMPARE(sheetItem("sendButton")->property("title").toString(), QStringLiteral("送出"));

        // Sending: both buttons dimmed and dead, Esc does nothing.
        click(sheetItem("sendButton"));
        QCOMPARE(flow->phaseName(), QStringLiteral("sending"));
        QVERIFY(shown(sheetItem("progress")));
        for (const char* b : {"sendButton", "cancelButton"}) {
            // Dimming alone would not stop a click, so the enabled state is checked apart from the
            // opacity.
            QCOMPARE(sheetItem(b)->opacity(), 0.45);
            QVERIFY(!sheetItem(b)->isEnabled());
        }
        key(Qt::Key_Escape);
        // The click reaches a visible but disabled button and must change nothing, as with Esc
        // before it.
        click(sheetItem("cancelButton"));
        QCOMPARE(flow->phaseName(), QStringLiteral("sending"));
        QVERIFY(sheetOpen());

        // Each failure kind, and the service switching diagnostics off, shows its text.
        const QList<QPair<DiagSendResult, QString>> fails = {
            {DiagSendResult::failed(DiagFail::network), QStringLiteral("請檢查網路後，再試一次。")},
            {DiagSendResult::failed(DiagFail::tooMany), QStringLiteral("嘗試太多次了，請稍後再試。")},
            {DiagSendResult::failed(DiagFail::other), QStringLiteral("傳送失敗，請稍後再試")},
            {DiagSendResult::diagOff(), QStringLiteral("傳送失敗，請稍後再試")},
        };
        // The first send was started by the click above, so its answer is released before the
        // loop. Each turn then checks failure i, clicks "try again" and releases failure i + 1.
        // Four entries make three retries, and the loop leaves the flow in Failed.
        gate.release(fails[0].first);
        for (int i = 0;; ++i) {
            // The retry click has already moved the flow to "sending", so this cannot be satisfied
            // by the previous failure.
            QVERIFY(TestSupport::waitUntil([&] { return flow->phase() == DiagFlow::Failed; }, 5000));
            h->settle();
            QVERIFY(shown(sheetItem("failText")));
            QCOMPARE(sheetItem("failText")->property("text").toString(), fails[i].second);
            QCOMPARE(sheetItem("sendButton")->property("title").toString(), QStringLiteral("再試一次"));
            QCOMPARE(sheetItem("sendButton")->opacity(), 1.0);
            if (i + 1 == fails.size())
                break;
            click(sheetItem("sendButton"));
            gate.release(fails[i + 1].first);
        }

        // Done: the code to quote, copied exactly; Return finishes and closes the sheet.
        click(sheetItem("sendButton"));
        // Answered in lower case and expected in capitals below, both on the sheet and on the
        // clipboard.
        gate.release(DiagSendResult::ok(QStringLiteral("k9x2-77ab"), false));
        QVERIFY(TestSupport::waitUntil([&] { return flow->phase() == DiagFlow::Done; }, 5000));
        h->settle();
        QVERIFY(shown(sheetItem("result")));
        QVERIFY(!shown(sheetItem("form")));
        QCOMPARE(sheetItem("code")->property("text").toString(), QStringLiteral("K9X2-77AB"));
        // A known text goes in first, so the code found afterwards can only have come from the
        // button.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click(sheetItem("copyButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("K9X2-77AB"));
        QCOMPARE(sheetItem("copyButton")->property("title").toString(), QStringLiteral("已複製"));
        // The button's "copied" title is temporary and turns back by itself.
        QVERIFY(TestSupport::waitUntil([&] { return sheetItem("copyButton")->property("title").toString() == QStringLiteral("複製代碼"); }, 3000));
        key(Qt::Key_Return);
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));
        QVERIFY(!sheetOpen());
    }

    // Esc and "取消" cancel a preview; "寫信說明狀況" resets the flow first, then opens the mail;
    // "完成" resets.
    void sheetButtons() {
        openDiagnostics(true);
        // Opens the sheet through the model; the click on the page's button is covered by
        // sheetPhases().
        page->sendReport();
        h->settle();
        key(Qt::Key_Escape);
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));
        // Cancelling also drops the collected report, not just the sheet.
        QVERIFY(!flow->hasReport());
        QVERIFY(!sheetOpen());

        page->sendReport();
        h->settle();
        click(sheetItem("cancelButton"));
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));

        page->sendReport();
        h->settle();
        sendAndAnswer(DiagSendResult::ok(QStringLiteral("AB12-CD34"), false));
        QString phaseAtMail;
        // Follows the phase at each change, so after the click it holds the last phase that was
        // announced.
        connect(flow.get(), &DiagFlow::phaseChanged, this, [&] { phaseAtMail = flow->phaseName(); });
        click(sheetItem("writeMailButton"));
        QCOMPARE(mails, 1);
        QCOMPARE(phaseAtMail, QStringLiteral("idle"));
        QVERIFY(!sheetOpen());

        page->sendReport();
        h->settle();
        sendAndAnswer(DiagSendResult::ok(QStringLiteral("AB12-CD34"), false));
        click(sheetItem("doneButton"));
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));
        // Still the one mail from the round before: finishing does not open another.
        QCOMPARE(mails, 1);
    }

    // From the keyboard: Tab goes through the page's two buttons; Space opens the sheet, which
    // takes the focus on its "送出"; Tab then stays inside the sheet (the preview box, "取消",
    // "送出"), each stop showing its ring whole within the sheet; the arrows scroll the preview;
    // Enter sends; the result takes the focus on "完成", and Enter on "複製代碼" copies rather than
    // finishing; Esc closes a preview. Every text of the sheet reaches a screen reader, and the
    // sheet is a dialog named by its heading.
    void sheetFromTheKeyboard() {
        openDiagnostics(true);
        QQuickWindow& w = h->window();
        // Key focus inside a window only counts while the window is active, so the test waits for
        // that before the first Tab.
        w.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Turns the items into "role|name" strings, so a failed comparison prints something
        // readable instead of pointers.
        auto names = [](const QList<QQuickItem*>& stops) {
            QStringList out;
            for (QQuickItem* s : stops)
                out << FocusWalk::describe(s);
            return out;
        };
        QStringList problems;
        QCOMPARE(names(FocusWalk::cycle(w, false, 20, &problems)), (QStringList{"Button|傳送診斷報告", "Button|寫信給我們"}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // A walk stops when it comes back to its first stop and leaves the focus there. The Space
        // below relies on this to press the report button.
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Button|傳送診斷報告"));
        key(Qt::Key_Space);
        QCOMPARE(flow->phaseName(), QStringLiteral("preview"));
        QVERIFY(sheetOpen());
        QCOMPARE(w.activeFocusItem(), sheetItem("sendButton"));
        QQuickItem* sheet = sheetItem("diagSheet");
        // The sheet's rectangle in scene coordinates, the limit that each focus ring has to stay
        // within.
        const QRectF box = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
        // The callback runs at each stop and lets the view settle before it measures the ring
        // there.
        const QList<QQuickItem*> stops = FocusWalk::cycle(w, false, 20, &problems, [&](QQuickItem* at) {
            h->settle(0);
            problems << FocusWalk::ringProblems(w, at, box);
        });
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // The focus started on "送出", so the first Tab wraps round to the preview box and "送出"
        // comes last.
        QCOMPARE(names(stops), (QStringList{"EditableText|將送出以下資料", "Button|取消", "Button|送出"}));
        const QStringList unreached = FocusWalk::unreached(sheet, stops);
        QVERIFY2(unreached.isEmpty(), qPrintable(unreached.join('\n')));
        // The same stops backwards. The forward walk ended on the preview box, so the first step
        // back wraps to "送出".
        QCOMPARE(names(FocusWalk::cycle(w, true, 20, &problems)), (QStringList{"Button|送出", "Button|取消", "EditableText|將送出以下資料"}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // The bullet is the one text excused from being read out.
        const QStringList silent = FocusWalk::silentTexts(w, sheet, {"•"});
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        // The dialog role sits on the sheet's parent item, the popup's own item, and its name is
        // the heading.
        QCOMPARE(FocusWalk::describe(sheet->parentItem()), QStringLiteral("Dialog|將送出以下資料"));
        // The preview scrolls from the keyboard.
        for (int i = 0; i < 5 && w.activeFocusItem() != sheetItem("uploadText"); ++i)
            key(Qt::Key_Tab);
        // The loop above gives up after five Tabs, so an unreachable preview fails here instead of
        // looping for ever.
        QCOMPARE(w.activeFocusItem(), sheetItem("uploadText"));
        // Items inside a Flickable are children of its content item, so the object that has
        // contentY is two levels up.
        QQuickItem* scroller = sheetItem("uploadText")->parentItem()->parentItem();
        QCOMPARE(scroller->property("contentY").toReal(), 0.0);
        key(Qt::Key_PageDown);
        key(Qt::Key_Down);
        // The two keys together must move the text by more than one full height of the box.
        QVERIFY(scroller->property("contentY").toReal() > scroller->height());
        key(Qt::Key_Escape);
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));
        QVERIFY(!sheetOpen());
        // Closed, the keyboard is back on the button that opened it.
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Button|傳送診斷報告"));

        // Again, and sent with Enter.
        page->sendReport();
        h->settle();
        // Opened from code this time, not by a key press, and the focus still lands on the send
        // button.
        QCOMPARE(w.activeFocusItem(), sheetItem("sendButton"));
        // Key_Enter is the keypad's key and differs from Key_Return, which is used on the result
        // below.
        key(Qt::Key_Enter);
        QCOMPARE(flow->phaseName(), QStringLiteral("sending"));
        gate.release(DiagSendResult::ok(QStringLiteral("k9x2-77ab"), false));
        QVERIFY(TestSupport::waitUntil([&] { return flow->phase() == DiagFlow::Done; }, 5000));
        h->settle();
        QCOMPARE(w.activeFocusItem(), sheetItem("doneButton"));
        // The dialog's name follows the heading when the sheet changes from the form to the
        // result.
        QCOMPARE(FocusWalk::describe(sheetItem("diagSheet")->parentItem()), QStringLiteral("Dialog|已送出"));
        QCOMPARE(names(FocusWalk::cycle(w, false, 20, &problems)), (QStringList{"Button|複製代碼", "Button|寫信說明狀況", "Button|完成"}));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        // The walk began on "完成" and wrapped, so it ends on the copy button, ready for the Return
        // below.
        QCOMPARE(w.activeFocusItem(), sheetItem("copyButton"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        key(Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("K9X2-77AB"));
        // Return went to the focused copy button; the sheet's own finishing on Return did not run.
        QCOMPARE(flow->phaseName(), QStringLiteral("done"));
        key(Qt::Key_Escape);
        QCOMPARE(flow->phaseName(), QStringLiteral("idle"));
        QVERIFY(!sheetOpen());
    }

    // The fallback's view: what it shows and what its buttons copy.
    void fallbackView() {
        // The markup in the device code has to reach the clipboard unchanged.
        const QString rows = QStringLiteral("App：說箋 AI 輸入法 1.0\n裝置代碼：<i>ab12</i>\n電腦型號：未取得");
        ContactFallback model(QStringLiteral("support@shuojian.app"), ContactMail::subject(), rows, QGuiApplication::clipboard());
        QQuickItem* v = loadFallback(model);
        QVERIFY2(v, qPrintable(h->takeWarnings().join('\n')));
        QCOMPARE(v->width(), 440.0);
        QCOMPARE(item("address")->property("text").toString(), QStringLiteral("support@shuojian.app"));
        QCOMPARE(item("subject")->property("text").toString(), QStringLiteral("主旨建議寫：") + ContactMail::subject());
        click(item("copyMailButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("support@shuojian.app"));
        QCOMPARE(item("copyMailButton")->property("title").toString(), QStringLiteral("已複製"));
        // The two buttons keep separate states: copying the address leaves the other title alone.
        QCOMPARE(item("copyDiagButton")->property("title").toString(), QStringLiteral("複製診斷資訊"));
        click(item("copyDiagButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), rows);
        QCOMPARE(item("copyDiagButton")->property("title").toString(), QStringLiteral("已複製"));
        QVERIFY(TestSupport::waitUntil([&] {
            return item("copyMailButton")->property("title").toString() == QStringLiteral("複製信箱") &&
                   item("copyDiagButton")->property("title").toString() == QStringLiteral("複製診斷資訊");
        }, 3000));
    }

    // The window: titled, fixed size; shown again while open it keeps its content; closed, it is
    // let go, and a new show makes a new one.
    void fallbackWindow() {
        // Uses the harness's engine, so it must not outlive it. As a local it is gone before
        // cleanup() resets the harness.
        ContactFallbackWindow w(h->engine(), QStringLiteral("support@shuojian.app"), QGuiApplication::clipboard());
        w.show({QStringLiteral("App：說箋 AI 輸入法 1.0")});
        QVERIFY(w.window() && w.window()->isVisible());
        QCOMPARE(w.window()->title(), QStringLiteral("聯絡我們"));
        QCOMPARE(w.window()->width(), 440);
        QCOMPARE(w.window()->minimumSize(), w.window()->maximumSize());
        QCOMPARE(w.model()->diagnostics(), QStringLiteral("App：說箋 AI 輸入法 1.0"));
        ContactFallback* first = w.model();
        w.show({QStringLiteral("other")});
        // The same model and the same text: a show() while the window is open does not take over
        // the new rows.
        QCOMPARE(w.model(), first);
        QCOMPARE(w.model()->diagnostics(), QStringLiteral("App：說箋 AI 輸入法 1.0"));
        w.window()->close();
        // The window is let go only once events have run, so window() is asked after settling.
        h->settle();
        QVERIFY(!w.window());
        w.show({QStringLiteral("other")});
        QCOMPARE(w.model()->diagnostics(), QStringLiteral("other"));
        QVERIFY(w.window()->isVisible());
    }

    // From the keyboard: the window opens with its first control focused (a screen reader reads
    // it, Tab goes on from it), and Escape closes it as it closes a sheet.
    void fallbackWindowFromTheKeyboard() {
        ContactFallbackWindow w(h->engine(), QStringLiteral("support@shuojian.app"), QGuiApplication::clipboard());
        w.show({QStringLiteral("App：說箋 AI 輸入法 1.0")});
        QQuickView* win = w.window();
        QVERIFY(win);
        QVERIFY(QTest::qWaitForWindowActive(win));
        h->settle();
        auto* copyMail = win->contentItem()->findChild<QQuickItem*>(QStringLiteral("copyMailButton"));
        QVERIFY(copyMail);
        QCOMPARE(win->activeFocusItem(), copyMail);
        QCOMPARE(FocusWalk::describe(win->activeFocusItem()), QStringLiteral("Button|複製信箱"));
        // Keys are sent to this window directly, because key() sends them to the harness's own
        // window.
        QTest::keyClick(win, Qt::Key_Tab);
        QCOMPARE(win->activeFocusItem()->objectName(), QStringLiteral("copyDiagButton"));
        QTest::keyClick(win, Qt::Key_Escape);
        h->settle();
        // Asked through w, since win is a plain pointer that should not be used once the window
        // has closed.
        QVERIFY(!w.window());
    }

    // Every state in both appearances, for looking at.
    void screenshots() {
        // Without the variable the test is skipped, so an ordinary run writes no pictures.
        const QString out = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
        if (out.isEmpty())
            QSKIP("SHUOJIAN_SHOTS_DIR not set");
        QDir().mkpath(out);
        ContactFallback fb(QStringLiteral("support@shuojian.app"), ContactMail::subject(),
                           QStringLiteral("App：說箋 AI 輸入法 1.0\n裝置代碼：ab12cd34ef56\n電腦型號：未取得\n系統版本：Debian 12\n介面語言：繁體中文"),
                           QGuiApplication::clipboard());
        for (bool dark : {false, true}) {
            h->desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            h->window().setColor(h->theme().windowBg());
            // Settles longer than the other tests before the grab. The name joins state and
            // appearance, for example "contact-open-dark.png".
            const auto save = [&](const QString& name) {
                h->settle(150);
                QVERIFY(h->grab().save(QStringLiteral("%1/contact-%2-%3.png").arg(out, name, dark ? "dark" : "light")));
            };
            // Closed diagnostics also hide the code kept during the first round, so both rounds
            // start with the same picture.
            openDiagnostics(false);
            save(QStringLiteral("closed"));
            openDiagnostics(true);
            keepCode(QStringLiteral("K9X2-77AB"));
            save(QStringLiteral("open"));
            page->sendReport();
            save(QStringLiteral("preview"));
            // The send stays blocked in the gate while its picture is taken, until the release
            // below.
            flow->send();
            save(QStringLiteral("sending"));
            gate.release(DiagSendResult::failed(DiagFail::tooMany));
            QVERIFY(TestSupport::waitUntil([&] { return flow->phase() == DiagFlow::Failed; }, 5000));
            save(QStringLiteral("failed"));
            // Starts from the failed phase, so it goes through a retry to reach the result.
            sendAndAnswer(DiagSendResult::ok(QStringLiteral("k9x2-77ab"), false));
            save(QStringLiteral("done"));
            // Back to idle, so the sheet does not cover the page when the dark round begins.
            flow->reset();
        }
        // Comes after the page's pictures because loading the fallback hides the page, and nothing
        // here shows it again.
        QVERIFY(loadFallback(fb));
        for (bool dark : {false, true}) {
            // The view is loaded once and has to follow the change of scheme while it is showing.
            h->desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            h->settle(150);
            QVERIFY(h->grab().save(QStringLiteral("%1/fallback-%2.png").arg(out, dark ? "dark" : "light")));
        }
    }
};

SHUOJIAN_QML_TEST_MAIN(TestContactViews)
#include "test_contact_views.moc"
