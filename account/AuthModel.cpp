#include "account/AuthModel.h"

#include "account/AuthLastError.h"
#include "common/LinkOpener.h"
#include "logic/AuthLog.h"
#include "logic/AuthRequests.h"

#include <QPointer>

AuthModel::AuthModel(Collaborators c, QObject* parent) : QObject(parent), c_(std::move(c)) {
    // Only the real back end opens pages.
    QPointer<AuthModel> self(this);
    c_.real.onUnopenedPageChanged([self] {
        if (self)
            emit self->unopenedPageChanged();
    });
    // The desktop's handler is made sure of off the main thread; its answer may come after
    // signIn() returned, and belongs to the sign-in that waits (a deletion's page shows none).
    c_.real.onHandlerProblemChanged([self] {
        if (self && self->flow_.state == AuthState::signingIn)
            self->setHandlerProblem(self->c_.real.handlerProblem());
    });
}

void AuthModel::copyUnopenedPage() {
    const QString page = unopenedPage();
    if (!page.isEmpty())
        LinkOpener::putOnClipboard(page);
}

QString AuthModel::stateName() const { return AuthStates::rawValue(flow_.state); }

QString AuthModel::failureCode() const { return flow_.failure ? AuthFailureKinds::code(*flow_.failure) : QString(); }

AuthBackend& AuthModel::backend() const {
    return c_.status && AuthRequests::accountLogin(c_.status()) ? c_.real : c_.unconnected;
}

void AuthModel::publish(const AuthFlow& f) {
    flow_ = f;
    // The problem belongs to the waiting sign-in: gone once it ends, however it ends.
    if (flow_.state != AuthState::signingIn)
        setHandlerProblem({});
    emit flowChanged();
    logState();
}

void AuthModel::apply(const AuthEvent& event) {
    AuthFlow f = flow_;
    f.apply(event);
    publish(f);
}

void AuthModel::setAccount(std::optional<AuthAccount> a) {
    account_ = a;
    emit accountChanged();
}

void AuthModel::setDeleteWaiting(bool w) {
    if (deleteWaiting_ == w)
        return;
    deleteWaiting_ = w;
    emit deleteWaitingForBrowserChanged();
}

void AuthModel::setHandlerProblem(const QString& p) {
    if (handlerProblem_ == p)
        return;
    handlerProblem_ = p;
    emit handlerProblemChanged();
}

void AuthModel::logState() {
    const QString key = AuthLog::stateKey(flow_);
    if (key == lastLogged_)
        return;
    lastLogged_ = key;
    const AuthLastError::Value last = c_.lastError.read();
    if (c_.log)
        c_.log(AuthLog::stateLine(flow_, account_.has_value(), last.reason, last.status));
}

void AuthModel::applyStatus(const QVariantMap& status) {
    if (const bool o = AuthRequests::accountLogin(status); o != offered_) {
        offered_ = o;
        emit offeredChanged();
    }
    setAccount(AuthRequests::account(status) ? std::optional<AuthAccount>(AuthAccount{}) : std::nullopt);
    apply(AuthEvent::accountStatus(account_.has_value()));
}

void AuthModel::signIn() {
    const AuthState before = flow_.state;
    apply(AuthEvent::of(AuthEvent::Kind::startSignIn));
    if (before == AuthState::signingIn || flow_.state != AuthState::signingIn)
        return;
    const quint64 attempt = ++signInAttempt_;
    QPointer<AuthModel> self(this);
    AuthBackend& b = backend();
    b.signIn([self, attempt](AuthResult r) {
        if (!self)
            return;
        switch (r.kind) {
        case AuthResult::Kind::success:
            self->setAccount(r.account);
            self->apply(AuthEvent::of(AuthEvent::Kind::signedIn));
            break;
        case AuthResult::Kind::failure: self->apply(AuthEvent::signInFailed(r.failure)); break;
        case AuthResult::Kind::cancelled:
            // A page that a newer sign-in ended must not cancel that newer one.
            if (attempt == self->signInAttempt_)
                self->apply(AuthEvent::of(AuthEvent::Kind::cancelSignIn));
            break;
        }
    });
    // Unless the sign-in already ended (an answer at once).
    if (flow_.state == AuthState::signingIn && attempt == signInAttempt_)
        setHandlerProblem(b.handlerProblem());
}

void AuthModel::cancelSignIn() {
    // The waiting page belongs to whichever back end started it, which need not be the one the
    // status would choose now; cancelling both ends it either way (the unconnected one has none).
    c_.real.cancel();
    c_.unconnected.cancel();
    apply(AuthEvent::of(AuthEvent::Kind::cancelSignIn));
}

void AuthModel::send(AuthEvent::Kind event) { apply(AuthEvent::of(event)); }

void AuthModel::cancelSignOut() { apply(AuthEvent::of(AuthEvent::Kind::cancelSignOut)); }

void AuthModel::cancelDelete() { apply(AuthEvent::of(AuthEvent::Kind::cancelDelete)); }

void AuthModel::signOut() {
    QPointer<AuthModel> self(this);
    backend().release([self](bool released) {
        if (self)
            self->apply(AuthEvent::of(released ? AuthEvent::Kind::signOutDone : AuthEvent::Kind::signOutFailed));
    });
}

void AuthModel::deleteAccount() {
    apply(AuthEvent::of(AuthEvent::Kind::confirmDelete));
    if (flow_.state != AuthState::deleting)
        return;
    QPointer<AuthModel> self(this);
    AuthBackend& b = backend();
    setDeleteWaiting(true);
    b.deleteAccount(
        [self](DeleteOutcome o) {
        if (!self)
            return;
        self->setDeleteWaiting(false);
        switch (o) {
        case DeleteOutcome::deleted:
            self->setAccount(std::nullopt);
            self->apply(AuthEvent::of(AuthEvent::Kind::deleteDone));
            break;
        case DeleteOutcome::cancelled: self->apply(AuthEvent::of(AuthEvent::Kind::deleteCancelled)); break;
        case DeleteOutcome::failed: self->apply(AuthEvent::of(AuthEvent::Kind::deleteFailed)); break;
        }
        },
        [self] {
            if (self)
                self->setDeleteWaiting(false);
        });
}

void AuthModel::cancelDeletion() {
    if (flow_.state != AuthState::deleting)
        return;
    c_.real.cancel();
    c_.unconnected.cancel();
}
