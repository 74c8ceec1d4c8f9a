#pragma once
// The account of this computer as one plain value, changed only by AuthFlow::apply. The step does
// no input or output and reads no clock; every pair of event and state it does not list leaves
// the value as it was, so results that arrive after the state moved on are ignored.
#include <QString>

#include <optional>
#include <vector>

enum class AuthState { signedOut, signingIn, signedIn, failed, confirmSignOut, confirmDelete, deleting };

namespace AuthStates {
// Every state, in declaration order.
const std::vector<AuthState>& all();
// The case name ("signedOut", ...).
QString rawValue(AuthState s);
// Exact match with a case name; nothing for any other text.
std::optional<AuthState> fromRawValue(const QString& text);
}  // namespace AuthStates

// Why a sign-in did not complete.
enum class AuthFailureKind {
    network,
    deviceCooling,
    rateLimited,
    badCredential,
    other,
    appleUnavailable,
    timedOut,
    appleError,
    deviceNotLinked,
    unavailable,
};

namespace AuthFailureKinds {
const std::vector<AuthFailureKind>& all();
// The fixed code text of a kind ("device_cooling", ...), read by the state line of the log.
QString code(AuthFailureKind k);
}  // namespace AuthFailureKinds

struct AuthEvent {
    enum class Kind {
        signedIn,
        signInFailed,   // carries failure
        accountStatus,  // carries linked
        startSignIn,
        cancelSignIn,
        askSignOut,
        cancelSignOut,
        signOutDone,
        signOutFailed,
        askDelete,
        cancelDelete,
        confirmDelete,
        deleteDone,
        deleteFailed,
        deleteCancelled,
    };
    Kind kind = Kind::startSignIn;
    AuthFailureKind failure = AuthFailureKind::other;
    bool linked = false;

    static AuthEvent of(Kind k) { return AuthEvent{k, AuthFailureKind::other, false}; }
    static AuthEvent signInFailed(AuthFailureKind f) { return AuthEvent{Kind::signInFailed, f, false}; }
    static AuthEvent accountStatus(bool linked) { return AuthEvent{Kind::accountStatus, AuthFailureKind::other, linked}; }
    bool operator==(const AuthEvent&) const = default;
};

struct AuthFlow {
    AuthState state = AuthState::signedOut;
    std::optional<AuthFailureKind> failure;
    std::optional<AuthState> returnTo;  // where a closed sign-out or deletion dialog goes back to
    bool signOutError = false;
    bool deleteError = false;

    void apply(const AuthEvent& event);
    bool operator==(const AuthFlow&) const = default;
};
