#pragma once
// What the account model needs of an account back end. Every call is made on the main thread and
// every completion runs there too, possibly before the call returns (the unconnected back end
// answers at once).
#include "logic/AuthFlow.h"

#include <QString>

#include <functional>

// A linked account. It has no fields: its presence means the service reports this computer as linked.
struct AuthAccount {
    bool operator==(const AuthAccount&) const = default;
};

struct AuthResult {
    enum class Kind { success, failure, cancelled };
    Kind kind = Kind::cancelled;
    AuthFailureKind failure = AuthFailureKind::other;  // meaningful for failure only
    AuthAccount account;                               // meaningful for success only

    static AuthResult success(AuthAccount a = {}) { return {Kind::success, AuthFailureKind::other, a}; }
    static AuthResult failed(AuthFailureKind k) { return {Kind::failure, k, {}}; }
    static AuthResult cancelled() { return {Kind::cancelled, AuthFailureKind::other, {}}; }
    bool operator==(const AuthResult& o) const {
        return kind == o.kind && (kind != Kind::failure || failure == o.failure) &&
               (kind != Kind::success || account == o.account);
    }
};

enum class DeleteOutcome { deleted, cancelled, failed };

class AuthBackend {
public:
    virtual ~AuthBackend() = default;
    // One sign-in that links this computer.
    virtual void signIn(std::function<void(AuthResult)> done) = 0;
    // Sign this computer out on the service; true when the service released it.
    virtual void release(std::function<void(bool)> done) = 0;
    // Ends a waiting sign-in page (the sign-in or the deletion's re-confirmation); never waits.
    virtual void cancel() = 0;
    // Re-confirm and delete the account on the service. pageClosed runs once the re-confirmation
    // page no longer waits (before the delete request, or when none is sent).
    virtual void deleteAccount(std::function<void(DeleteOutcome)> done, std::function<void()> pageClosed) = 0;
    // The address of the page a waiting sign-in or re-confirmation could not open in the browser,
    // for the user to open by hand; empty while none waits so. `changed` runs on each change.
    virtual QString unopenedPage() const { return {}; }
    virtual void onUnopenedPageChanged(std::function<void()> changed) { (void)changed; }
    // Why the desktop may not hand the sign-in callback back to this program, as found before the
    // latest page opened; empty when nothing stood in the way or while that is still being found
    // out. `changed` runs once it is known (possibly before signIn returns).
    virtual QString handlerProblem() const { return {}; }
    virtual void onHandlerProblemChanged(std::function<void()> changed) { (void)changed; }
};
