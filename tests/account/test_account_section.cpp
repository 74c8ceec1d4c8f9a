// The account section loaded offscreen against the real account model driven through a stand-in
// back end: what every state and failure kind draws, the buttons' actions, the confirmation
// sheets (modal, Esc cancels), the sign-in button's style. Any QML warning fails the test.
// With SHUOJIAN_SHOTS_DIR set, every state is also saved there as a PNG in both appearances.
#include "FakeAuthBackend.h"
#include "account/AuthLastError.h"
#include "account/AuthModel.h"
#include "tests/support/FocusWalk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"

#include <QClipboard>
#include <QDir>

namespace {
QVariantMap st(bool login, bool linked) {
    return {{QStringLiteral("account_login"), login}, {QStringLiteral("account_linked"), linked}};
}
const QStringList kParts = {"heading",       "signingIn",     "signInWindowNote", "signInUnopened", "copySignInPageButton",
                            "handlerProblemNote",
                            "signedOut",     "failureNotice", "signInButton",     "privacyNote",    "signedIn",
                            "deletingRow",   "deleteUnopened", "copyDeletePageButton", "cancelDeletionButton",
                            "signOutNotice", "deleteNotice",  "signOutButton",    "deleteLink"};
}  // namespace

class TestAccountSection : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlHarness> h;
    FakeAuthBackend real;
    FakeAuthBackend unconnected;
    AuthLastError lastError;
    LogSink log;
    QVariantMap status = st(true, false);
    std::unique_ptr<AuthModel> model;
    QQuickItem* view = nullptr;

    QQuickItem* item(const QString& name) {
        // Items a loader let go of are deleted later; they must not be found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (auto* i = h->find<QQuickItem>(name))
            return i;
        // Sheet content and the loader's button live outside the plain child tree.
        return h->window().contentItem()->findChild<QQuickItem*>(name);
    }
    bool shown(const QString& name) {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->opacity() > 0;
    }
    QStringList shownParts() {
        QStringList out;
        for (const QString& n : kParts)
            if (shown(n))
                out << n;
        return out;
    }
    bool sheet(const char* name) {
        QObject* s = view->findChild<QObject*>(QString::fromLatin1(name));
        return s && s->property("visible").toBool();
    }
    void click(const QString& name) {
        QQuickItem* i = item(name);
        QVERIFY2(i && i->isVisible(), qPrintable(name));
        const QPointF c = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(&h->window(), Qt::LeftButton, {}, c.toPoint());
        h->settle(20);
    }
    void apply(const QVariantMap& s) {
        status = s;
        model->applyStatus(s);
        h->settle();
    }
    QString text(const QString& name) { return item(name)->property("text").toString(); }
    // What a screen reader meets as the sheet around a sheet's content: "role|name".
    QString sheetHeard(const QString& content) {
        QQuickItem* c = item(content);
        return c && c->parentItem() ? FocusWalk::describe(c->parentItem()) : QString();
    }

private slots:
    void init() {
        real.calls.clear();
        real.signIns.clear();
        real.releases.clear();
        real.deletes.clear();
        real.pagesClosed.clear();
        real.page.clear();
        real.problem.clear();
        h = std::make_unique<QmlHarness>();
        model = std::make_unique<AuthModel>(AuthModel::Collaborators{real, unconnected, [this] { return status; }, lastError, log.fn()});
        // Hosted as the My page does: a slot of the page's width that sets the model, in a window
        // that keeps the focus on what shows (the main window's FocusKeeper).
        view = h->loadSource(
            "import QtQuick\nimport Shuojian.Common\nItem { id: host; width: 520; height: 520; property QtObject model; property Item section: l.item\n"
            "  FocusKeeper {}\n"
            // The card before's control, shown where a test needs something before the section.
            "  SecondaryButton { objectName: 'earlier'; visible: false; x: 300; y: 480; title: '前一張' }\n"
            "  Loader { id: l; x: 20; y: 20; width: 480; source: 'qrc:/shuojian/account/AccountSection.qml'\n"
            "           onLoaded: item.model = Qt.binding(function() { return host.model }) }\n"
            // The next card's control, shown where a test needs something after the section.
            "  SecondaryButton { objectName: 'elsewhere'; visible: false; y: 480; title: '清除全部' } }",
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model.get())}});
        QVERIFY2(view, qPrintable(h->takeWarnings().join('\n')));
        h->window().requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h->window()));
        view = view->property("section").value<QQuickItem*>();
        QVERIFY(view);
        apply(st(true, false));
    }
    void cleanup() {
        const QStringList w = h->takeWarnings();
        h.reset();
        model.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join('\n')));
    }

    // Without account login on offer the section draws nothing, whatever the state.
    void notOffered() {
        apply(st(true, true));
        QVERIFY(shown("signedIn"));
        apply(st(false, true));
        QVERIFY(!view->isVisible());
        QCOMPARE(view->implicitHeight(), 0.0);
        apply(st(true, true));
        QVERIFY(view->isVisible());
        QVERIFY(view->implicitHeight() > 0);
    }

    // Each failure kind's notice; "unavailable" shows none (it ends signed out).
    void failureNotices_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const QString t = QStringLiteral("登入沒有完成"), net = QStringLiteral("請檢查網路後，再試一次。");
        QTest::newRow("deviceCooling") << int(AuthFailureKind::deviceCooling) << QStringLiteral("這台 Mac 暫時不能登入") << QStringLiteral("請 24 小時後再試。");
        QTest::newRow("rateLimited") << int(AuthFailureKind::rateLimited) << t << QStringLiteral("嘗試太多次了，請稍後再試。");
        QTest::newRow("badCredential") << int(AuthFailureKind::badCredential) << t << QStringLiteral("請再試一次。");
        QTest::newRow("appleUnavailable") << int(AuthFailureKind::appleUnavailable) << t << QStringLiteral("Apple 暫時無法驗證，請稍後再試。");
        QTest::newRow("timedOut") << int(AuthFailureKind::timedOut) << t << QStringLiteral("登入逾時了，請重新開始。");
        QTest::newRow("appleError") << int(AuthFailureKind::appleError) << t << QStringLiteral("Apple 回報了問題，請稍後再試。");
        QTest::newRow("deviceNotLinked") << int(AuthFailureKind::deviceNotLinked) << t << QStringLiteral("這台 Mac 還沒連結到帳號，請再登入一次。");
        QTest::newRow("network") << int(AuthFailureKind::network) << t << net;
        QTest::newRow("other") << int(AuthFailureKind::other) << t << net;
        QTest::newRow("unavailable") << int(AuthFailureKind::unavailable) << QString() << QString();
    }
    void failureNotices() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, body);
        click(QStringLiteral("signInButton"));
        QCOMPARE(real.calls, QStringList({"signIn"}));
        real.answerSignIn(AuthResult::failed(AuthFailureKind(kind)));
        h->settle();
        if (title.isEmpty()) {
            QCOMPARE(shownParts(), QStringList({"heading", "signedOut", "signInButton", "privacyNote"}));
            return;
        }
        QCOMPARE(shownParts(), QStringList({"heading", "signedOut", "failureNotice", "signInButton", "privacyNote"}));
        QCOMPARE(item("failureNotice")->property("title").toString(), title);
        QCOMPARE(item("failureNotice")->property("body").toString(), body);
    }

    // The road through the states, with what each draws and what each button does.
    void states() {
        QCOMPARE(shownParts(), QStringList({"heading", "signedOut", "signInButton", "privacyNote"}));
        QCOMPARE(item("signInButton")->size(), QSizeF(220, 36));

        click(QStringLiteral("signInButton"));
        QCOMPARE(shownParts(), QStringList({"heading", "signingIn", "signInWindowNote"}));
        click(QStringLiteral("cancelSignInButton"));
        QCOMPARE(real.calls, QStringList({"signIn", "cancel"}));
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));

        apply(st(true, true));
        QCOMPARE(shownParts(), QStringList({"heading", "signedIn", "signOutButton", "deleteLink"}));

        // Sign-out: the sheet stays open while the service answers; Esc is "取消".
        click(QStringLiteral("signOutButton"));
        QVERIFY(sheet("signOutSheet"));
        QTest::keyClick(&h->window(), Qt::Key_Escape);
        h->settle();
        QVERIFY(!sheet("signOutSheet"));
        QCOMPARE(model->stateName(), QStringLiteral("signedIn"));
        click(QStringLiteral("signOutButton"));
        click(QStringLiteral("signOutCancel"));
        QVERIFY(!sheet("signOutSheet"));
        click(QStringLiteral("signOutButton"));
        click(QStringLiteral("signOutConfirm"));
        QVERIFY(sheet("signOutSheet"));
        QVERIFY(item("signOutConfirm")->isEnabled());
        real.answerRelease(false);
        h->settle();
        QVERIFY(!sheet("signOutSheet"));
        QCOMPARE(shownParts(), QStringList({"heading", "signedIn", "signOutNotice", "signOutButton", "deleteLink"}));

        // Deletion: its sheet, Esc, then the running deletion with everything dimmed.
        click(QStringLiteral("deleteLink"));
        QVERIFY(sheet("deleteSheet"));
        QVERIFY(!shown("signOutNotice"));  // a new ask clears the old failure
        QTest::keyClick(&h->window(), Qt::Key_Escape);
        h->settle();
        QVERIFY(!sheet("deleteSheet"));
        click(QStringLiteral("deleteLink"));
        click(QStringLiteral("deleteConfirm"));
        QVERIFY(!sheet("deleteSheet"));
        QCOMPARE(model->stateName(), QStringLiteral("deleting"));
        QCOMPARE(shownParts(), QStringList({"heading", "signedIn", "deletingRow", "cancelDeletionButton", "signOutButton", "deleteLink"}));
        for (const char* b : {"signOutButton", "deleteLink"}) {
            QCOMPARE(item(QString::fromLatin1(b))->opacity(), 0.45);
            QVERIFY(!item(QString::fromLatin1(b))->isEnabled());
        }
        click(QStringLiteral("deleteLink"));
        QCOMPARE(model->stateName(), QStringLiteral("deleting"));
        click(QStringLiteral("cancelDeletionButton"));
        QVERIFY(real.calls.endsWith(QStringLiteral("cancel")));
        // The page closes (the back end answers cancelled later): the cancel button goes.
        real.closePage();
        h->settle();
        QVERIFY(!shown("cancelDeletionButton"));
        real.answerDelete(DeleteOutcome::failed);
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signedIn", "deleteNotice", "signOutButton", "deleteLink"}));
        QCOMPARE(item("deleteLink")->opacity(), 1.0);

        click(QStringLiteral("signOutButton"));
        QVERIFY(!shown("deleteNotice"));
        QTest::keyClick(&h->window(), Qt::Key_Escape);
        click(QStringLiteral("deleteLink"));
        click(QStringLiteral("deleteConfirm"));
        real.answerDelete(DeleteOutcome::deleted);
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signedOut", "signInButton", "privacyNote"}));
    }

    // A page no browser could be opened with: the card says so in place of "the window that
    // opened", shows the address (selectable) and copies it; the sign-in still waits and can be
    // cancelled. The same for a deletion's confirmation page.
    void unopenedPageOffersTheLink() {
        const QString page = QStringLiteral("http://127.0.0.1:8787/auth/apple/start?nonce=n&challenge=c&state=s");
        click(QStringLiteral("signInButton"));
        real.setUnopenedPage(page);
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signingIn", "signInUnopened", "copySignInPageButton"}));
        QCOMPARE(item("unopenedNote")->property("text").toString(),
                 QStringLiteral("無法開啟瀏覽器。請複製下面的連結，貼到瀏覽器的網址列繼續。"));
        QCOMPARE(text(QStringLiteral("unopenedLink")), page);
        QVERIFY(item("unopenedLink")->property("readOnly").toBool());
        QVERIFY(item("unopenedLink")->property("selectByMouse").toBool());
        QGuiApplication::clipboard()->clear();
        click(QStringLiteral("copySignInPageButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), page);
        QCOMPARE(item("copySignInPageButton")->property("title").toString(), QStringLiteral("已複製"));
        QVERIFY(QTest::qWaitFor([&] { return item("copySignInPageButton")->property("title").toString() == QStringLiteral("複製連結"); }, 3000));
        QCOMPARE(model->stateName(), QStringLiteral("signingIn"));
        click(QStringLiteral("cancelSignInButton"));
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
        real.setUnopenedPage({});
        h->settle();

        apply(st(true, true));
        model->askDelete();
        model->deleteAccount();
        real.setUnopenedPage(page + QStringLiteral("&purpose=delete"));
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signedIn", "deletingRow", "deleteUnopened", "copyDeletePageButton",
                                            "cancelDeletionButton", "signOutButton", "deleteLink"}));
        click(QStringLiteral("copyDeletePageButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), page + QStringLiteral("&purpose=delete"));
        real.setUnopenedPage({});
        h->settle();
        QVERIFY(!shown("deleteUnopened") && !shown("copyDeletePageButton"));
    }

    // The desktop would not hand the browser's answer back: while the sign-in waits, a muted note
    // under "the window that opened" says so with the reason as the system gave it, drawn as plain
    // text and read by a screen reader; the focus stays on "取消". It goes with the sign-in,
    // cancelled or failed, and a later sign-in with nothing in the way shows none.
    void handlerProblemShowsWhileSigningIn() {
        QQuickWindow& w = h->window();
        real.problem = QStringLiteral("<b>/home/u/.config/mimeapps.list</b> cannot be read whole (larger than 1048576 bytes), "
                                      "so it is left as it is");
        QTest::keyClick(&w, Qt::Key_Tab);
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("signingIn"));
        QCOMPARE(shownParts(), QStringList({"heading", "signingIn", "signInWindowNote", "handlerProblemNote"}));
        QQuickItem* note = item(QStringLiteral("handlerProblemNote"));
        QCOMPARE(text(QStringLiteral("handlerProblemNote")), QStringLiteral("這台電腦無法設定成把瀏覽器的登入結果交回說箋：") + real.problem);
        QCOMPARE(note->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(note->property("color").value<QColor>(), item(QStringLiteral("signInWindowNote"))->property("color").value<QColor>());
        QVERIFY(note->width() <= view->width());
        QVERIFY(note->property("lineCount").toInt() > 1);  // wrapped within the card
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("cancelSignInButton")));
        const QStringList silent = FocusWalk::silentTexts(w, item(QStringLiteral("signingIn")));
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));

        click(QStringLiteral("cancelSignInButton"));
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
        QVERIFY(!shown("handlerProblemNote"));
        QVERIFY(model->handlerProblem().isEmpty());

        model->signIn();
        h->settle();
        QVERIFY(shown("handlerProblemNote"));
        real.answerSignIn(AuthResult::failed(AuthFailureKind::other));
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signedOut", "failureNotice", "signInButton", "privacyNote"}));

        real.problem.clear();
        model->signIn();
        h->settle();
        QCOMPARE(shownParts(), QStringList({"heading", "signingIn", "signInWindowNote"}));
    }

    // From the keyboard: signed out, Tab reaches the sign-in button and Space signs in, the cancel
    // button follows; signed in, the focus goes on to "登出" and Tab goes through it and "刪除帳號";
    // a sheet takes the focus on
    // its "取消", keeps Tab inside, closes with Esc and gives the focus back to the button that
    // opened it; Enter on "取消" cancels. Every text of a sheet reaches a screen reader, and the
    // sheet is a dialog named by its question.
    void keyboard() {
        QQuickWindow& w = h->window();
        auto stops = [&] {
            QStringList problems;
            QStringList out = FocusWalk::describe(FocusWalk::cycle(w, false, 20, &problems, [&](QQuickItem* at) {
                h->settle(0);
                problems << FocusWalk::ringProblems(w, at, QRectF(0, 0, w.width(), w.height()));
            }));
            return problems.isEmpty() ? out : problems;
        };
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Button|使用 Apple 登入"));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("signingIn"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Button|取消"));
        QTest::keyClick(&w, Qt::Key_Return);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));

        // Signed in: the hidden "取消" lets the focus go to the first control that shows.
        apply(st(true, true));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutButton")));
        QCOMPARE(stops(), (QStringList{"Button|刪除帳號", "Button|登出"}));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutButton")));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QVERIFY(sheet("signOutSheet"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutCancel")));
        QCOMPARE(stops(), (QStringList{"Button|登出", "Button|取消"}));
        const QStringList silent = FocusWalk::silentTexts(w, item(QStringLiteral("signOutSheetContent")));
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join('\n')));
        QCOMPARE(sheetHeard("signOutSheetContent"), QStringLiteral("Dialog|要登出 Apple 帳號嗎？"));
        QTest::keyClick(&w, Qt::Key_Escape);
        h->settle();
        QVERIFY(!sheet("signOutSheet"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutButton")));

        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("deleteLink")));
        QTest::keyClick(&w, Qt::Key_Enter);
        h->settle();
        QVERIFY(sheet("deleteSheet"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("deleteCancel")));
        QCOMPARE(stops(), (QStringList{"Button|刪除帳號", "Button|取消"}));
        const QStringList silentDelete = FocusWalk::silentTexts(w, item(QStringLiteral("deleteSheetContent")), {"•"});
        QVERIFY2(silentDelete.isEmpty(), qPrintable(silentDelete.join('\n')));
        QCOMPARE(sheetHeard("deleteSheetContent"), QStringLiteral("Dialog|要刪除帳號嗎？"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QTest::keyClick(&w, Qt::Key_Return);
        h->settle();
        QVERIFY(!sheet("deleteSheet"));
        QCOMPARE(model->stateName(), QStringLiteral("signedIn"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("deleteLink")));
    }

    // A control that goes leaves the focus on the nearest control of the section, never on the
    // next card's: the sign-in button as the sign-in starts on "取消", signed in on "登出", signed
    // out from the sheet on the sign-in button; the deletion's last control gone, on the heading.
    void focusStaysInTheSection() {
        QQuickWindow& w = h->window();
        item(QStringLiteral("elsewhere"))->setVisible(true);
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signInButton")));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("signingIn"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("cancelSignInButton")));

        real.answerSignIn(AuthResult::success());
        apply(st(true, true));
        QCOMPARE(model->stateName(), QStringLiteral("signedIn"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutButton")));

        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutConfirm")));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        real.answerRelease(true);
        apply(st(true, false));
        QVERIFY(!sheet("signOutSheet"));
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signInButton")));

        apply(st(true, true));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signOutButton")));
        QTest::keyClick(&w, Qt::Key_Tab);
        QTest::keyClick(&w, Qt::Key_Enter);
        h->settle();
        QVERIFY(sheet("deleteSheet"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("deleteConfirm")));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("deleting"));
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("cancelDeletionButton")));
        real.closePage();
        h->settle();
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Heading|Apple 帳號"));
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("elsewhere")));
    }

    // The deletion's browser page closed while the deletion goes on: no control of the section is
    // left, so the focus waits on its heading, ring shown, and Tab and Shift+Tab go on to the
    // section's neighbours, not to the window's ends. Once the deletion completes, the sign-in
    // button (a loader's new item) takes the focus, and Tab goes on from it.
    void deletionLeavesTheFocusInTheSection_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("Tab") << QStringLiteral("Tab");
        QTest::newRow("Shift+Tab") << QStringLiteral("Shift+Tab");
        QTest::newRow("deleted") << QStringLiteral("deleted");
    }
    void deletionLeavesTheFocusInTheSection() {
        QFETCH(QString, then);
        QQuickWindow& w = h->window();
        item(QStringLiteral("earlier"))->setVisible(true);
        item(QStringLiteral("elsewhere"))->setVisible(true);
        apply(st(true, true));
        item(QStringLiteral("deleteLink"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&w, Qt::Key_Enter);
        h->settle();
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("deleteConfirm")));
        QTest::keyClick(&w, Qt::Key_Space);
        h->settle();
        QCOMPARE(w.activeFocusItem(), item(QStringLiteral("cancelDeletionButton")));
        real.closePage();
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("deleting"));
        QCOMPARE(FocusWalk::describe(w.activeFocusItem()), QStringLiteral("Heading|Apple 帳號"));
        const QStringList ring = FocusWalk::ringProblems(w, w.activeFocusItem(), QRectF(0, 0, w.width(), w.height()));
        QVERIFY2(ring.isEmpty(), qPrintable(ring.join('\n')));
        if (then == QStringLiteral("Tab")) {
            QTest::keyClick(&w, Qt::Key_Tab);
            QCOMPARE(w.activeFocusItem(), item(QStringLiteral("elsewhere")));
        } else if (then == QStringLiteral("Shift+Tab")) {
            QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(w.activeFocusItem(), item(QStringLiteral("earlier")));
        } else {
            real.answerDelete(DeleteOutcome::deleted);
            QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
            QTRY_COMPARE(w.activeFocusItem(), item(QStringLiteral("signInButton")));
            QCOMPARE(FocusWalk::ringProblems(w, w.activeFocusItem(), QRectF(0, 0, w.width(), w.height())), QStringList());
            QTest::keyClick(&w, Qt::Key_Tab);
            QCOMPARE(w.activeFocusItem(), item(QStringLiteral("elsewhere")));
            QTest::keyClick(&w, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(w.activeFocusItem(), item(QStringLiteral("signInButton")));
        }
    }

    // The button's style follows the appearance when it is made, and keeps it afterwards.
    void signInButtonStyle() {
        auto face = [&] { return item("signInButton")->findChild<QQuickItem*>(QStringLiteral("face"))->property("color").value<QColor>(); };
        QCOMPARE(face(), QColor(Qt::black));
        h->desktop().setScheme(SystemAppearance::Scheme::dark);
        h->settle();
        QCOMPARE(face(), QColor(Qt::black));
        apply(st(true, true));  // signed in, then out again: made anew
        real.calls.clear();
        model->askSignOut();
        model->signOut();
        real.answerRelease(true);
        h->settle();
        QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
        QVERIFY(h->theme().dark());
        QCOMPARE(face(), QColor(Qt::white));
    }

    void screenshots() {
        const QString out = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
        if (out.isEmpty())
            QSKIP("SHUOJIAN_SHOTS_DIR not set");
        QDir().mkpath(out);
        for (bool dark : {false, true}) {
            h->desktop().setScheme(dark ? SystemAppearance::Scheme::dark : SystemAppearance::Scheme::light);
            h->window().setColor(h->theme().cardBg());
            apply(st(true, true));  // remake the button in this appearance
            apply(st(true, false));
            const auto save = [&](const QString& name) {
                h->settle(150);
                QVERIFY(h->grab().save(QStringLiteral("%1/account-%2-%3.png").arg(out, name, dark ? "dark" : "light")));
            };
            save(QStringLiteral("signed-out"));
            QCOMPARE(model->stateName(), QStringLiteral("signedOut"));
            model->signIn();
            QCOMPARE(int(real.signIns.size()), 1);
            save(QStringLiteral("signing-in"));
            real.setUnopenedPage(QStringLiteral("http://127.0.0.1:8787/auth/apple/start?nonce=0123456789abcdef0123456789abcdef"
                                                "&challenge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
                                                "&state=fedcba9876543210fedcba9876543210"));
            save(QStringLiteral("signing-in-unopened"));
            real.setUnopenedPage({});
            model->cancelSignIn();
            real.signIns.clear();
            real.problem = QStringLiteral("/home/u/.config/mimeapps.list cannot be read whole (Permission denied), so it is left as it is");
            model->signIn();
            save(QStringLiteral("signing-in-handler-problem"));
            real.problem.clear();
            real.answerSignIn(AuthResult::failed(AuthFailureKind::deviceCooling));
            save(QStringLiteral("failed-cooling"));
            model->signIn();
            real.answerSignIn(AuthResult::success());
            save(QStringLiteral("signed-in"));
            model->askSignOut();
            save(QStringLiteral("confirm-sign-out"));
            model->signOut();
            real.answerRelease(false);
            save(QStringLiteral("sign-out-failed"));
            model->askDelete();
            save(QStringLiteral("confirm-delete"));
            model->deleteAccount();
            QVERIFY2(model->stateName() == QStringLiteral("deleting"), qPrintable(model->stateName() + real.calls.join(',') + unconnected.calls.join(',')));
            save(QStringLiteral("deleting"));
            real.answerDelete(DeleteOutcome::failed);
            save(QStringLiteral("delete-failed"));
        }
    }
};

SHUOJIAN_QML_TEST_MAIN(TestAccountSection)
#include "test_account_section.moc"
