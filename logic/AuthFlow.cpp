/*
 * Steps the account's state machine and turns its enums into text. apply() picks the case by event
 * and then checks the current state, so an event acts only from the states its case names. A
 * sign-in runs from signedOut or failed through signingIn to signedIn. The sign-out and deletion
 * dialogs open from signedIn, keep that state in returnTo, and either go back to it or end in
 * signedOut.
 */
#include "logic/AuthFlow.h"

namespace AuthStates {

const std::vector<AuthState>& all() {
    static const std::vector<AuthState> v{AuthState::signedOut,      AuthState::signingIn,     AuthState::signedIn,
                                          AuthState::failed,         AuthState::confirmSignOut, AuthState::confirmDelete,
                                          AuthState::deleting};
    return v;
}

QString rawValue(AuthState s) {
    switch (s) {
    case AuthState::signedOut: return QStringLiteral("signedOut");
    case AuthState::signingIn: return QStringLiteral("signingIn");
    case AuthState::signedIn: return QStringLiteral("signedIn");
    case AuthState::failed: return QStringLiteral("failed");
    case AuthState::confirmSignOut: return QStringLiteral("confirmSignOut");
    case AuthState::confirmDelete: return QStringLiteral("confirmDelete");
    case AuthState::deleting: return QStringLiteral("deleting");
    }
    // Reached only by a value outside the enum. With no default label, a compiler can warn when a
    // new state has no text here.
    return {};
}

// Searches all() by way of rawValue(), so a state left out of that list could not be read back.
// The match is case-sensitive: "SignedOut" gives nothing.
std::optional<AuthState> fromRawValue(const QString& text) {
    for (AuthState s : all())
        if (rawValue(s) == text)
            return s;
    return std::nullopt;
}

}  // namespace AuthStates

namespace AuthFailureKinds {

const std::vector<AuthFailureKind>& all() {
    using K = AuthFailureKind;
    static const std::vector<K> v{K::network,          K::deviceCooling, K::rateLimited, K::badCredential,
                                  K::other,            K::appleUnavailable, K::timedOut, K::appleError,
                                  K::deviceNotLinked,  K::unavailable};
    return v;
}

QString code(AuthFailureKind k) {
    switch (k) {
    case AuthFailureKind::network: return QStringLiteral("network");
    case AuthFailureKind::deviceCooling: return QStringLiteral("device_cooling");
    case AuthFailureKind::rateLimited: return QStringLiteral("rate_limited");
    case AuthFailureKind::badCredential: return QStringLiteral("bad_credential");
    case AuthFailureKind::other: return QStringLiteral("other");
    case AuthFailureKind::appleUnavailable: return QStringLiteral("apple_unavailable");
    case AuthFailureKind::timedOut: return QStringLiteral("timed_out");
    case AuthFailureKind::appleError: return QStringLiteral("apple_error");
    case AuthFailureKind::deviceNotLinked: return QStringLiteral("device_not_linked");
    case AuthFailureKind::unavailable: return QStringLiteral("unavailable");
    }
    return QStringLiteral("other");
}

}  // namespace AuthFailureKinds

void AuthFlow::apply(const AuthEvent& event) {
    using E = AuthEvent::Kind;
    using S = AuthState;
    // Closes a dialog or a deletion: restores the remembered state, or signedIn when none was
    // kept, and forgets it so that it cannot decide where a later dialog returns.
    const auto back = [this] {
        state = returnTo.value_or(S::signedIn);
        returnTo.reset();
    };
    switch (event.kind) {
    case E::startSignIn:
        // A second start during a sign-in changes nothing; a retry after a failure clears the old
        // failure first.
        if (state == S::signedOut || state == S::failed) {
            state = S::signingIn;
            failure.reset();
            signOutError = false;
        }
        break;
    case E::cancelSignIn:
        if (state == S::signingIn)
            state = S::signedOut;
        break;
    case E::signedIn:
        if (state == S::signingIn) {
            state = S::signedIn;
            failure.reset();
        }
        break;
    case E::signInFailed:
        if (state == S::signingIn) {
            // This kind returns to signedOut and records no failure; startSignIn has already
            // cleared any earlier one.
            if (event.failure == AuthFailureKind::unavailable) {
                state = S::signedOut;
            } else {
                state = S::failed;
                failure = event.failure;
            }
        }
        break;
    case E::accountStatus:
        // A status report moves only between the two resting states. During a sign-in, an open
        // dialog or a deletion, or after a failure, it is ignored, so linked = true arriving in
        // failed leaves the failure in place.
        if (state == S::signedOut || state == S::signedIn)
            state = event.linked ? S::signedIn : S::signedOut;
        break;
    case E::askSignOut:
    case E::askDelete:
        if (state == S::signedIn) {
            returnTo = state;
            state = event.kind == E::askSignOut ? S::confirmSignOut : S::confirmDelete;
            signOutError = false;
            deleteError = false;
        }
        break;
    case E::cancelSignOut:
        if (state == S::confirmSignOut)
            back();
        break;
    case E::signOutDone:
        if (state == S::confirmSignOut) {
            state = S::signedOut;
            returnTo.reset();
            signOutError = false;
        }
        break;
    case E::signOutFailed:
        if (state == S::confirmSignOut) {
            // back() leaves both error flags alone, so the flag set next stays beside the restored
            // state until another event clears it.
            back();
            signOutError = true;
        }
        break;
    case E::cancelDelete:
        if (state == S::confirmDelete)
            back();
        break;
    case E::confirmDelete:
        if (state == S::confirmDelete) {
            // returnTo is kept while deleting, because deleteFailed and deleteCancelled still need
            // it to go back.
            state = S::deleting;
            deleteError = false;
        }
        break;
    case E::deleteDone:
        if (state == S::deleting) {
            state = S::signedOut;
            failure.reset();
            returnTo.reset();
            signOutError = false;
            deleteError = false;
        }
        break;
    case E::deleteFailed:
        if (state == S::deleting) {
            back();
            deleteError = true;
        }
        break;
    case E::deleteCancelled:
        if (state == S::deleting)
            back();
        break;
    }
}
