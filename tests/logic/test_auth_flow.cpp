// The account state machine: every event in every state, the whole value after each.
#include "logic/AuthFlow.h"
#include "tests/support/TestSupport.h"

#include <map>

namespace {

// Puts all five fields into one text, so a single comparison covers the whole value and a mismatch
// shows all of it. Empty optionals print as "-" and the flags as 0 or 1: a fresh value gives
// "signedOut f=- r=- so=0 de=0".
QString describe(const AuthFlow& f) {
    return AuthStates::rawValue(f.state) + QStringLiteral(" f=") +
           (f.failure ? AuthFailureKinds::code(*f.failure) : QStringLiteral("-")) + QStringLiteral(" r=") +
           (f.returnTo ? AuthStates::rawValue(*f.returnTo) : QStringLiteral("-")) + QStringLiteral(" so=") +
           QString::number(f.signOutError) + QStringLiteral(" de=") + QString::number(f.deleteError);
}

// The name is the second half of a table key, so it must be spelled as in the tables below.
struct NamedEvent {
    const char* name;
    AuthEvent event;
};

// Events that carry a value appear once for each reading the rules tell apart: a failed sign-in as
// network and as unavailable, the account status as true and as false. An event left out here
// would go unchecked in both tables.
std::vector<NamedEvent> everyEvent() {
    using K = AuthEvent::Kind;
    return {{"startSignIn", AuthEvent::of(K::startSignIn)},
            {"cancelSignIn", AuthEvent::of(K::cancelSignIn)},
            {"signedIn", AuthEvent::of(K::signedIn)},
            {"signInFailed(network)", AuthEvent::signInFailed(AuthFailureKind::network)},
            {"signInFailed(unavailable)", AuthEvent::signInFailed(AuthFailureKind::unavailable)},
            {"accountStatus(true)", AuthEvent::accountStatus(true)},
            {"accountStatus(false)", AuthEvent::accountStatus(false)},
            {"askSignOut", AuthEvent::of(K::askSignOut)},
            {"cancelSignOut", AuthEvent::of(K::cancelSignOut)},
            {"signOutDone", AuthEvent::of(K::signOutDone)},
            {"signOutFailed", AuthEvent::of(K::signOutFailed)},
            {"askDelete", AuthEvent::of(K::askDelete)},
            {"cancelDelete", AuthEvent::of(K::cancelDelete)},
            {"confirmDelete", AuthEvent::of(K::confirmDelete)},
            {"deleteDone", AuthEvent::of(K::deleteDone)},
            {"deleteFailed", AuthEvent::of(K::deleteFailed)},
            {"deleteCancelled", AuthEvent::of(K::deleteCancelled)}};
}

}  // namespace

// The two table tests share checkTable() and differ only in the start value, one with every field
// set and one with only the state set. roads() then chains events on one value, and vocabularies()
// pins the names that the tables and describe() rely on.
class TestAuthFlow : public QObject {
    Q_OBJECT

    // Runs every event against every state from a start value made by `start`; the pairs in
    // `changes` must give exactly that value, every other pair must leave the value unchanged.
    void checkTable(const std::function<AuthFlow(AuthState)>& start, const std::map<QString, QString>& changes) {
        // Counts the pairs found in `changes`. A misspelt key is never looked up, so with 18 rows
        // the count would stop at 17 and the last check would fail.
        int changed = 0;
        for (AuthState s : AuthStates::all()) {
            for (const NamedEvent& e : everyEvent()) {
                // Made anew for each pair, so no event sees what an earlier one left behind.
                AuthFlow f = start(s);
                // Taken before apply(): this is the expected text for a pair that the table
                // doesn't list.
                const QString before = describe(f);
                f.apply(e.event);
                // For example "signingIn+signedIn", or "signingIn+signInFailed(network)" for an
                // event with a value.
                const QString key = AuthStates::rawValue(s) + QLatin1Char('+') + QLatin1String(e.name);
                const auto it = changes.find(key);
                const QString expected = it == changes.end() ? before : it->second;
                changed += it == changes.end() ? 0 : 1;
                QVERIFY2(describe(f) == expected,
                         qPrintable(key + QStringLiteral(": got ") + describe(f) + QStringLiteral(", want ") + expected));
            }
        }
        QCOMPARE(changed, int(changes.size()));  // no typo in the table's keys
    }

private slots:
    // Every field set, and returnTo pointing somewhere unusual, so the table shows which fields
    // each rule touches and that "back" follows returnTo.
    void everyEventInEveryStateDirty() {
        const auto start = [](AuthState s) {
            AuthFlow f;
            f.state = s;
            // No event in the list sets this kind, so f=rate_limited in a result means the rule
            // left the failure alone.
            f.failure = AuthFailureKind::rateLimited;
            // Differs from the signedIn that an empty returnTo leads to, so cancelSignOut ending
            // in failed proves that the stored state was used.
            f.returnTo = AuthState::failed;
            // With both flags up the table shows which rule clears which: startSignIn clears only
            // so, askSignOut clears both.
            f.signOutError = true;
            f.deleteError = true;
            return f;
        };
        // The pairs not listed are checked as well: deleting+accountStatus(false) is absent, so it
        // must change nothing. Note the two failed sign-ins: network moves to failed and replaces
        // the failure, while unavailable goes back to signedOut and keeps the old one.
        checkTable(start, {
            {"signedOut+startSignIn", "signingIn f=- r=failed so=0 de=1"},
            {"failed+startSignIn", "signingIn f=- r=failed so=0 de=1"},
            {"signingIn+cancelSignIn", "signedOut f=rate_limited r=failed so=1 de=1"},
            {"signingIn+signedIn", "signedIn f=- r=failed so=1 de=1"},
            {"signingIn+signInFailed(network)", "failed f=network r=failed so=1 de=1"},
            {"signingIn+signInFailed(unavailable)", "signedOut f=rate_limited r=failed so=1 de=1"},
            {"signedOut+accountStatus(true)", "signedIn f=rate_limited r=failed so=1 de=1"},
            {"signedIn+accountStatus(false)", "signedOut f=rate_limited r=failed so=1 de=1"},
            {"signedIn+askSignOut", "confirmSignOut f=rate_limited r=signedIn so=0 de=0"},
            {"signedIn+askDelete", "confirmDelete f=rate_limited r=signedIn so=0 de=0"},
            {"confirmSignOut+cancelSignOut", "failed f=rate_limited r=- so=1 de=1"},
            {"confirmSignOut+signOutDone", "signedOut f=rate_limited r=- so=0 de=1"},
            {"confirmSignOut+signOutFailed", "failed f=rate_limited r=- so=1 de=1"},
            {"confirmDelete+cancelDelete", "failed f=rate_limited r=- so=1 de=1"},
            {"confirmDelete+confirmDelete", "deleting f=rate_limited r=failed so=1 de=0"},
            {"deleting+deleteDone", "signedOut f=- r=- so=0 de=0"},
            {"deleting+deleteFailed", "failed f=rate_limited r=- so=1 de=1"},
            {"deleting+deleteCancelled", "failed f=rate_limited r=- so=1 de=1"},
        });
    }

    // Nothing set: "back" with an empty returnTo is signedIn, and the error flags get set.
    void everyEventInEveryStateClean() {
        const auto start = [](AuthState s) {
            AuthFlow f;
            f.state = s;
            return f;
        };
        // Here signOutFailed gives so=1 and cancelSignOut so=0. The dirty table can't tell the two
        // apart, since its flag is already set before the event. The same holds for deleteFailed
        // and deleteCancelled with de.
        checkTable(start, {
            {"signedOut+startSignIn", "signingIn f=- r=- so=0 de=0"},
            {"failed+startSignIn", "signingIn f=- r=- so=0 de=0"},
            {"signingIn+cancelSignIn", "signedOut f=- r=- so=0 de=0"},
            {"signingIn+signedIn", "signedIn f=- r=- so=0 de=0"},
            {"signingIn+signInFailed(network)", "failed f=network r=- so=0 de=0"},
            {"signingIn+signInFailed(unavailable)", "signedOut f=- r=- so=0 de=0"},
            {"signedOut+accountStatus(true)", "signedIn f=- r=- so=0 de=0"},
            {"signedIn+accountStatus(false)", "signedOut f=- r=- so=0 de=0"},
            {"signedIn+askSignOut", "confirmSignOut f=- r=signedIn so=0 de=0"},
            {"signedIn+askDelete", "confirmDelete f=- r=signedIn so=0 de=0"},
            {"confirmSignOut+cancelSignOut", "signedIn f=- r=- so=0 de=0"},
            {"confirmSignOut+signOutDone", "signedOut f=- r=- so=0 de=0"},
            {"confirmSignOut+signOutFailed", "signedIn f=- r=- so=1 de=0"},
            {"confirmDelete+cancelDelete", "signedIn f=- r=- so=0 de=0"},
            {"confirmDelete+confirmDelete", "deleting f=- r=- so=0 de=0"},
            {"deleting+deleteDone", "signedOut f=- r=- so=0 de=0"},
            {"deleting+deleteFailed", "signedIn f=- r=- so=0 de=1"},
            {"deleting+deleteCancelled", "signedIn f=- r=- so=0 de=0"},
        });
    }

    // The usual roads from the initial value, with the value after each step.
    void roads() {
        using K = AuthEvent::Kind;
        AuthFlow f;
        QCOMPARE(describe(f), QStringLiteral("signedOut f=- r=- so=0 de=0"));
        // All steps act on the same value, so each text includes what earlier steps left. The so=1
        // from signOutFailed survives the late signOutDone and goes only with askDelete. An
        // account status that arrives in failed or deleting changes nothing.
        const std::vector<std::pair<AuthEvent, const char*>> steps{
            {AuthEvent::of(K::startSignIn), "signingIn f=- r=- so=0 de=0"},
            {AuthEvent::signInFailed(AuthFailureKind::deviceCooling), "failed f=device_cooling r=- so=0 de=0"},
            {AuthEvent::accountStatus(true), "failed f=device_cooling r=- so=0 de=0"},
            {AuthEvent::of(K::startSignIn), "signingIn f=- r=- so=0 de=0"},
            {AuthEvent::of(K::signedIn), "signedIn f=- r=- so=0 de=0"},
            {AuthEvent::of(K::askSignOut), "confirmSignOut f=- r=signedIn so=0 de=0"},
            {AuthEvent::of(K::signOutFailed), "signedIn f=- r=- so=1 de=0"},
            {AuthEvent::of(K::signOutDone), "signedIn f=- r=- so=1 de=0"},  // dialog already closed
            {AuthEvent::of(K::askDelete), "confirmDelete f=- r=signedIn so=0 de=0"},
            {AuthEvent::of(K::confirmDelete), "deleting f=- r=signedIn so=0 de=0"},
            {AuthEvent::accountStatus(false), "deleting f=- r=signedIn so=0 de=0"},
            {AuthEvent::of(K::deleteFailed), "signedIn f=- r=- so=0 de=1"},
            {AuthEvent::of(K::askSignOut), "confirmSignOut f=- r=signedIn so=0 de=0"},
            {AuthEvent::of(K::signOutDone), "signedOut f=- r=- so=0 de=0"},
        };
        for (const auto& [event, expected] : steps) {
            f.apply(event);
            QCOMPARE(describe(f), QString::fromUtf8(expected));
        }
    }

    void vocabularies() {
        // checkTable() walks all(), so a state missing from that list would silently drop out of
        // both tables.
        QCOMPARE(int(AuthStates::all().size()), 7);
        for (AuthState s : AuthStates::all())
            QCOMPARE(AuthStates::fromRawValue(AuthStates::rawValue(s)), std::optional<AuthState>(s));
        // Reading a name back is exact: another case, a trailing space or a null text gives no
        // state.
        QVERIFY(!AuthStates::fromRawValue(QStringLiteral("SignedOut")));
        QVERIFY(!AuthStates::fromRawValue(QStringLiteral("signedOut ")));
        QVERIFY(!AuthStates::fromRawValue(QString()));
        QStringList codes;
        for (AuthFailureKind k : AuthFailureKinds::all())
            codes << AuthFailureKinds::code(k);
        // Joined into one text, so spelling, order and number of the codes are checked together.
        QCOMPARE(codes.join(QLatin1Char(',')),
                 QStringLiteral("network,device_cooling,rate_limited,bad_credential,other,apple_unavailable,"
                                "timed_out,apple_error,device_not_linked,unavailable"));
    }
};

SHUOJIAN_TEST_MAIN(TestAuthFlow)
#include "test_auth_flow.moc"
