// The account model: events from actions and results, the choice of back end, the state line.
#include "FakeAuthBackend.h"
#include "account/AuthLastError.h"
#include "account/AuthModel.h"
#include "account/UnconnectedAuthBackend.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

namespace {
// Builds the status reply the tests feed in. The second flag is what linked() reports once the map
// is applied, and the first decides whether actions reach the real back end.
QVariantMap st(bool login, bool linked) {
    return {{QStringLiteral("account_login"), login}, {QStringLiteral("account_linked"), linked}};
}
}  // namespace

// Wires a model to fakes, one rig per test, so no calls or log lines leak between tests. Member
// order matters: members are built top to bottom and destroyed in reverse, so everything handed to
// the model must stand above it.
struct ModelRig {
    FakeAuthBackend real;
    FakeAuthBackend unconnectedFake;
    UnconnectedAuthBackend unconnected;
    AuthLastError lastError;
    LogSink log;
    // The model reads this through the lambda below, so a test can change it without telling the
    // model. It starts as login offered, not linked.
    QVariantMap status = st(true, false);
    AuthModel model;
    explicit ModelRig(bool fakeUnconnected = false)
        : model({real, fakeUnconnected ? static_cast<AuthBackend&>(unconnectedFake) : unconnected,
                 [this] { return status; }, lastError, log.fn()}) {}
    QStringList lines() { return log.all(); }
};

// Qt Test runs each private slot as its own test function. Most follow one pattern: call an action
// on the model, let the fake answer, then check the state name, the error flags and the exact log
// lines.
class TestAuthModel : public QObject {
    Q_OBJECT

private slots:
    void creatingWritesNothing() {
        ModelRig rig;
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        QVERIFY(rig.lines().isEmpty());
        rig.model.applyStatus(st(true, false));  // same key: no line
        QVERIFY(rig.lines().isEmpty());
    }

    void signInRoad() {
        ModelRig rig;
        QSignalSpy flow(&rig.model, &AuthModel::flowChanged);
        rig.model.signIn();
        rig.model.signIn();  // a second press starts no second sign-in
        QCOMPARE(rig.real.calls, QStringList({"signIn"}));
        QCOMPARE(rig.model.stateName(), QStringLiteral("signingIn"));
        // A status reply during the sign-in replaces the account but keeps the state; no line.
        rig.model.applyStatus(st(true, true));
        QVERIFY(rig.model.linked());
        QCOMPARE(rig.model.stateName(), QStringLiteral("signingIn"));
        rig.real.answerSignIn(AuthResult::success());
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
        // The first line was written before the status reply, so it shows 0. The reply turned the
        // flag to 1 silently, and only the success line shows it.
        QCOMPARE(rig.lines(), QStringList({"登入：狀態=signing_in 已連結=0", "登入：狀態=signed_in 已連結=1"}));
        // Two presses, one status reply and one answer make four, hence the lower bound.
        QVERIFY(flow.count() >= 4);  // every application publishes, changed or not
    }

    void loginNotOffered() {
        ModelRig rig;
        // Only the polled status changes here and applyStatus is not called, so this shows that
        // signIn looks at the status when pressed.
        rig.status = st(false, false);
        rig.model.signIn();
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        // The unconnected back end answers with the unavailable kind, which leads back to
        // signedOut instead of a shown failure. The signing_in line is still written first.
        QVERIFY(rig.model.failureCode().isEmpty());
        QCOMPARE(rig.lines(), QStringList({"登入：狀態=signing_in 已連結=0", "登入：狀態=signed_out 已連結=0"}));
        QVERIFY(rig.real.calls.isEmpty());

        // Sign-out and deletion end with their error flags.
        rig.model.applyStatus(st(false, true));
        rig.model.askSignOut();
        rig.model.signOut();
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
        QVERIFY(rig.model.signOutError());
        rig.model.askDelete();
        rig.model.deleteAccount();
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
        QVERIFY(rig.model.deleteError());
        // The error left by the sign-out is cleared on the way through the deletion, so the two
        // flags do not show together.
        QVERIFY(!rig.model.signOutError());
        QVERIFY(rig.real.calls.isEmpty());
    }

    void cancelSignIn() {
        ModelRig rig;
        rig.model.signIn();
        rig.model.cancelSignIn();
        // The state changes at once, before the back end has answered.
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        QCOMPARE(rig.lines().last(), QStringLiteral("登入：狀態=signed_out 已連結=0"));
        const int n = rig.lines().size();
        rig.real.answerSignIn(AuthResult::cancelled());  // the late result changes nothing
        QCOMPARE(rig.lines().size(), n);
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
    }

    // The waiting page is cancelled even when the service stopped offering login meanwhile.
    void cancelReachesTheWaitingExchange() {
        // With the fake in the unconnected place, a cancel sent by the new status would land
        // there, and real.calls would lack it.
        ModelRig rig(true);
        rig.model.signIn();
        rig.status = st(false, false);
        rig.model.cancelSignIn();
        QVERIFY(rig.real.calls.contains(QStringLiteral("cancel")));
    }

    // A sign-in that arrives after the user cancelled publishes its account; the state stays.
    void successAfterCancel() {
        ModelRig rig;
        rig.model.signIn();
        rig.model.cancelSignIn();
        // Created after the cancel, so it counts only the signal caused by the late success.
        QSignalSpy account(&rig.model, &AuthModel::accountChanged);
        rig.real.answerSignIn(AuthResult::success());
        QCOMPARE(account.count(), 1);
        QVERIFY(rig.model.linked());
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        rig.model.applyStatus(st(true, true));
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
    }

    // An older sign-in's cancelled page does not cancel the newer sign-in.
    void olderCancelledIgnored() {
        ModelRig rig;
        rig.model.signIn();
        rig.model.cancelSignIn();
        rig.model.signIn();
        // Two sign-ins are pending here, and the test relies on the fake answering the oldest
        // first.
        rig.real.answerSignIn(AuthResult::cancelled());  // the first attempt's page
        QCOMPARE(rig.model.stateName(), QStringLiteral("signingIn"));
        rig.real.answerSignIn(AuthResult::cancelled());  // the current one's
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
    }

    void failureLines() {
        ModelRig rig;
        rig.model.signIn();
        // Set before the answer, because the reason and the HTTP number in the line come from this
        // object while the kind comes from the result.
        rig.lastError.set(QStringLiteral("rate_limited"), 429);
        rig.real.answerSignIn(AuthResult::failed(AuthFailureKind::rateLimited));
        QCOMPARE(rig.model.failureCode(), QStringLiteral("rate_limited"));
        QCOMPARE(rig.lines().last(),
                 QStringLiteral("登入：狀態=failed 種類=rate_limited 原因=rate_limited HTTP=429 已連結=0"));
        // The same failure again writes its line again, since the sign-in between changed the key.
        rig.model.signIn();
        rig.lastError.set(QStringLiteral("weird\ncode"), std::nullopt);
        rig.real.answerSignIn(AuthResult::failed(AuthFailureKind::rateLimited));
        // An unlisted code is logged as "other", which also keeps its line break out of the log.
        // With no HTTP status, that part is left out entirely.
        QCOMPARE(rig.lines().last(), QStringLiteral("登入：狀態=failed 種類=rate_limited 原因=other 已連結=0"));
        // Two attempts, each with a signing_in and a failed line.
        QCOMPARE(rig.lines().size(), 4);
        // A status reply never interrupts a shown failure.
        rig.model.applyStatus(st(true, true));
        QCOMPARE(rig.model.stateName(), QStringLiteral("failed"));
        QCOMPARE(rig.lines().size(), 4);
    }

    void signOutAndDeletion() {
        ModelRig rig;
        rig.model.applyStatus(st(true, true));
        rig.model.askSignOut();
        QCOMPARE(rig.model.stateName(), QStringLiteral("confirmSignOut"));
        rig.model.signOut();
        QCOMPARE(rig.model.stateName(), QStringLiteral("confirmSignOut"));  // the sheet stays open
        // A refused release closes the sheet, returns to signedIn and raises the error flag.
        rig.real.answerRelease(false);
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
        QVERIFY(rig.model.signOutError());
        rig.model.askSignOut();
        rig.model.signOut();
        rig.real.answerRelease(true);
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        // The account stays until the next status reply.
        QCOMPARE(rig.lines().last(), QStringLiteral("登入：狀態=signed_out 已連結=1"));
        const int n = rig.lines().size();
        rig.model.applyStatus(st(true, false));
        // The linked flag drops from 1 to 0 here, but the state stays signedOut, so no line is
        // added.
        QCOMPARE(rig.lines().size(), n);
        QVERIFY(!rig.model.linked());

        rig.model.applyStatus(st(true, true));
        rig.model.askDelete();
        rig.model.deleteAccount();
        QCOMPARE(rig.model.stateName(), QStringLiteral("deleting"));
        QVERIFY(rig.model.deleteWaitingForBrowser());
        rig.model.cancelDeletion();
        // The cancel is only a request to the back end. The outcome still arrives through
        // answerDelete below.
        QCOMPARE(rig.real.calls.count(QStringLiteral("cancel")), 1);
        rig.real.closePage();
        // Closing the page ends the waiting flag before any outcome is known.
        QVERIFY(!rig.model.deleteWaitingForBrowser());
        rig.real.answerDelete(DeleteOutcome::cancelled);
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedIn"));
        // A cancelled deletion is no error, unlike the failed one that follows.
        QVERIFY(!rig.model.deleteError());

        rig.model.askDelete();
        rig.model.deleteAccount();
        rig.real.answerDelete(DeleteOutcome::failed);
        QVERIFY(rig.model.deleteError());
        rig.model.askDelete();
        rig.model.deleteAccount();
        rig.real.answerDelete(DeleteOutcome::deleted);
        QCOMPARE(rig.model.stateName(), QStringLiteral("signedOut"));
        // Deletion drops the link at once, whereas sign-out above kept it until the next status
        // reply.
        QVERIFY(!rig.model.linked());
        QCOMPARE(rig.lines().last(), QStringLiteral("登入：狀態=signed_out 已連結=0"));
        rig.model.cancelDeletion();  // nothing runs: no cancel
        // Still the one cancel from the first deletion.
        QCOMPARE(rig.real.calls.count(QStringLiteral("cancel")), 1);
    }

    void unconnectedBackend() {
        UnconnectedAuthBackend b;
        // Starts empty, so a callback that had not run by the time signIn returns would fail the
        // comparison. The same holds for the two optionals below.
        std::optional<AuthResult> r;
        b.signIn([&](AuthResult x) { r = x; });
        QCOMPARE(r, std::optional<AuthResult>(AuthResult::failed(AuthFailureKind::unavailable)));
        std::optional<bool> released;
        b.release([&](bool x) { released = x; });
        QCOMPARE(released, std::optional<bool>(false));
        std::optional<DeleteOutcome> d;
        b.deleteAccount([&](DeleteOutcome x) { d = x; }, {});
        QCOMPARE(d, std::optional<DeleteOutcome>(DeleteOutcome::failed));
        QVERIFY(AuthResult::success() == AuthResult::success());
        // Equality must compare the failure kind too, or the check for unavailable above would
        // accept any failure.
        QVERIFY(!(AuthResult::failed(AuthFailureKind::other) == AuthResult::failed(AuthFailureKind::network)));
        QVERIFY(!(AuthResult::cancelled() == AuthResult::success()));
    }
};

SHUOJIAN_TEST_MAIN(TestAuthModel)
#include "test_auth_model.moc"
