/*
 * Runs a sign-in or a deletion as a browser page followed by requests to the service, and a
 * release as one request. webSignIn makes fresh random values, webAuth opens the page, and the
 * ticket from its callback is redeemed through send, which works on a worker and answers on the
 * main thread. A sign-in then reads the account from the refreshed status, while a deletion sends
 * a second request with the ticket it was given. Callbacks hold a QPointer to this object, so an
 * answer that comes after its end is dropped. lastError_ keeps the latest failure for the account
 * model's state line.
 */
#include "account/RealAuthBackend.h"

#include "account/AuthLastError.h"
#include "account/AuthRandom.h"
#include "account/WebAuthInbox.h"
#include "account/WebAuthSession.h"
#include "logic/AuthLog.h"
#include "logic/AuthRequests.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/foundation/Dispatch.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace {
constexpr double kRequestTimeout = 15;
// Account replies are a few hundred bytes; anything far larger is refused as no reply.
constexpr qint64 kMaxReplyBytes = 1024 * 1024;
const QString kStart = QStringLiteral("start");
const QString kRedeem = QStringLiteral("redeem");
const QString kRelease = QStringLiteral("release");
const QString kDelete = QStringLiteral("delete");

// A steady clock does not jump when the system time is set, so the durations in the log stay
// right.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

RealAuthBackend::RealAuthBackend(AuthService service, UrlOpener& opener, WebAuthInbox& inbox,
                                 AuthLastError& lastError, std::function<void(const QString&)> log, Options options,
                                 QObject* parent)
    : QObject(parent),
      service_(std::move(service)),
      opener_(opener),
      inbox_(inbox),
      lastError_(lastError),
      log_(std::move(log)),
      options_(std::move(options)) {
    // Empty options get working defaults here, so the other methods call randomHex and clock
    // without checking them.
    if (!options_.randomHex)
        options_.randomHex = [](int n) { return AuthRandom::hex(n); };
    if (!options_.clock)
        options_.clock = steadySeconds;
}

RealAuthBackend::RealAuthBackend(AuthService service, UrlOpener& opener, WebAuthInbox& inbox,
                                 AuthLastError& lastError, std::function<void(const QString&)> log, QObject* parent)
    : RealAuthBackend(std::move(service), opener, inbox, lastError, std::move(log), Options{}, parent) {}

RealAuthBackend::~RealAuthBackend() {
    // Requests still travelling are stopped; their results are dropped with this object (they
    // come back through a guarded call on the main thread). A task may still be finishing its
    // status refresh, which needs the main thread, so it is not waited for here. A waiting page
    // goes with this object (its child) without completing.
    for (const auto& t : tasks_)
        t->cancel();
}

double RealAuthBackend::now() const { return options_.clock(); }

bool RealAuthBackend::waitingForBrowser() const { return session_ && session_->waiting(); }

// The address is given only while the page both waits and failed to open; once it ends, this is
// empty again even though the session object may still exist.
QString RealAuthBackend::unopenedPage() const {
    return session_ && session_->waiting() && session_->unopened() ? session_->address().toString(QUrl::FullyEncoded)
                                                                   : QString();
}

void RealAuthBackend::logStep(const QString& step, bool ok, double started, std::optional<int> status,
                              const std::optional<QString>& reason) {
    if (log_)
        log_(AuthLog::stepLine(step, ok, now() - started, status, reason));
}

// Records a failed request in both places, the log and lastError_. Without a status there was no
// usable reply, so the older reason is wiped instead of being left to look like this failure's. A
// status of 600 or more is kept in lastError_ but left out of the log line: 429 appears in both,
// 700 in lastError_ alone.
void RealAuthBackend::failStep(const QString& step, double started, const Reply& reply) {
    if (!reply.status) {
        lastError_.set(std::nullopt, std::nullopt);
        logStep(step, false, started, std::nullopt, std::nullopt);
        return;
    }
    const auto reason = AuthRequests::errorReason(reply.body);
    lastError_.set(reason, reply.status);
    logStep(step, false, started, *reply.status < 600 ? reply.status : std::nullopt, reason);
}

Http::Request RealAuthBackend::request(const QString& path, bool json) const {
    Http::Request r;
    r.method = "POST";
    r.url = QUrl(service_.apiBase() + path, QUrl::StrictMode);
    r.timeout = kRequestTimeout;
    r.maxResponseBytes = kMaxReplyBytes;
    r.header("x-device-id", service_.deviceId().toLatin1());
    if (json)
        r.header("Content-Type", "application/json");
    return r;
}

// Sends on a worker, then queues done on the main thread. refreshWhen runs on the worker, so it
// must not touch this object. done runs only while this object lives, which is why the callbacks
// passed in may use *self without a check. A missing session or a failed transfer gives a reply
// with no status.
void RealAuthBackend::send(Http::Request req, std::function<bool(const Reply&)> refreshWhen,
                           std::function<void(Reply)> done) {
    // Finished tasks are dropped at each send, so the list holds little more than the requests
    // still running.
    std::erase_if(tasks_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    // The worker gets its own copy of the service, because this object may be destroyed while the
    // request travels.
    const AuthService service = service_;
    QPointer<RealAuthBackend> self(this);
    tasks_.push_back(Task::run([service, req = std::move(req), refreshWhen, done, self](std::stop_token st) {
        Reply reply;
        if (service.session) {
            const Result<Http::Response> r = service.session->send(req, st);
            if (r.ok()) {
                reply.status = r.value().status;
                reply.body = r.value().body;
            }
        }
        // The refresh finishes before done is queued, so done already sees the new status.
        if (!st.stop_requested() && refreshWhen && refreshWhen(reply) && service.refreshStatus)
            service.refreshStatus(st);
        onMain([self, done, reply] {
            if (self)
                done(reply);
        });
    }));
}

// Replaces the current page with a new one and tells the listeners when it starts and ends
// waiting. The completion given here must check this object for itself, as it is called outside
// the guard.
void RealAuthBackend::webAuth(const QUrl& start, std::function<void(WebAuthOutcome)> done) {
    if (options_.showMainWindow)
        options_.showMainWindow();
    handlerProblem_.clear();
    // Only one page waits at a time: an older one would otherwise stay suspended for ever.
    if (session_ && session_->waiting())
        session_->cancel();
    // Deferred deletion lets a call still running inside the old session return before the object
    // goes.
    if (session_)
        session_->deleteLater();
    QPointer<RealAuthBackend> self(this);
    auto* session = new WebAuthSession(
        opener_, inbox_, start, options_.timeLimit,
        [self, done](WebAuthOutcome o) {
            if (self) {
                emit self->waitingForBrowserChanged();
                if (self->unopenedChanged_)
                    self->unopenedChanged_();
            }
            done(std::move(o));
        },
        this);
    connect(session, &WebAuthSession::unopenedChanged, this, [this] {
        if (unopenedChanged_)
            unopenedChanged_();
    });
    // Stored before the page starts, so a listener told of a change during the start already finds
    // this session through waitingForBrowser and unopenedPage.
    session_ = session;
    if (!options_.ensureCallbackHandler) {
        session->start();
        emit waitingForBrowserChanged();
        return;
    }
    // The page opens once the desktop's handler is in place (or why it is not is known), so the
    // callback finds it however soon the browser hands it back; the sign-in waits meanwhile and
    // can be cancelled.
    session->startWaiting();
    emit waitingForBrowserChanged();
    QPointer<WebAuthSession> waiting(session);
    options_.ensureCallbackHandler([self, waiting](std::optional<QString> why) {
        if (!self || !waiting || waiting != self->session_ || !waiting->waiting())
            return;  // that page ended before it opened
        // The problem is stored and announced before the page opens, so it is known by the time
        // the user sees the browser. The callback may run at once, within signIn.
        self->handlerProblem_ = why.value_or(QString());
        if (self->handlerProblemChanged_)
            self->handlerProblemChanged_();
        waiting->openPage();
    });
}

// The shared path of sign-in and deletion. done receives a ticket only when the purpose is
// "delete" and the service issued one; in the other cases the second argument is empty.
void RealAuthBackend::webSignIn(const std::optional<QString>& purpose,
                                std::function<void(AuthResult, std::optional<QString>)> done) {
    // An earlier step's error must not be shown as the reason for this one.
    lastError_.clear();
    const QString nonce = options_.randomHex(16);
    const QString verifier = options_.randomHex(32);
    const QString state = options_.randomHex(16);
    // The start address carries only the hash; the verifier itself is first sent with the redeem
    // request, so seeing the address is not enough to redeem the ticket.
    const QString challenge = AuthRequests::sha256Hex(verifier);
    const QUrl start = AuthRequests::startAddress(service_.apiBase(), nonce, challenge, state, purpose);
    // Two hex digits stand for a byte, so 16 bytes must give 32 characters and 32 bytes 64. If the
    // random source failed, its empty string is caught here, before a page opens.
    if (!start.isValid() || nonce.size() != 32 || verifier.size() != 64 || state.size() != 32) {
        done(AuthResult::failed(AuthFailureKind::other), std::nullopt);
        return;
    }
    const double started = now();
    QPointer<RealAuthBackend> self(this);
    webAuth(start, [self, purpose, nonce, verifier, state, started, done](WebAuthOutcome outcome) {
        if (!self)
            return;
        RealAuthBackend& me = *self;
        switch (outcome.kind) {
        case WebAuthOutcome::Kind::cancelled:
            me.lastError_.set(QStringLiteral("cancelled"), std::nullopt);
            me.logStep(kStart, false, started, std::nullopt, QStringLiteral("cancelled"));
            done(AuthResult::cancelled(), std::nullopt);
            return;
        case WebAuthOutcome::Kind::callback: break;
        }
        const AuthCallback cb = AuthRequests::callback(outcome.address, state);
        switch (cb.kind) {
        case AuthCallback::Kind::error: {
            me.lastError_.set(cb.value, std::nullopt);
            me.logStep(kStart, false, started, std::nullopt, cb.value);
            // An error value that maps to no failure kind ends the sign-in as cancelled, though
            // the log line above still records the value.
            const auto kind = AuthRequests::webFailure(cb.value);
            done(kind ? AuthResult::failed(*kind) : AuthResult::cancelled(), std::nullopt);
            return;
        }
        // A callback with another state does not belong to this attempt, so its ticket is not
        // redeemed.
        case AuthCallback::Kind::stateMismatch:
            me.lastError_.set(QStringLiteral("bad_state"), std::nullopt);
            me.logStep(kStart, false, started, std::nullopt, QStringLiteral("bad_state"));
            done(AuthResult::failed(AuthFailureKind::badCredential), std::nullopt);
            return;
        case AuthCallback::Kind::malformed:
            me.lastError_.set(QStringLiteral("other"), std::nullopt);
            me.logStep(kStart, false, started, std::nullopt, QStringLiteral("other"));
            done(AuthResult::failed(AuthFailureKind::badCredential), std::nullopt);
            return;
        case AuthCallback::Kind::ticket: me.logStep(kStart, true, started, std::nullopt, std::nullopt); break;
        }

        // The redeem step is timed from here; counting from started would add the time the user
        // spent in the browser.
        const double redeemStarted = me.now();
        const bool forDelete = purpose && *purpose == QLatin1String("delete");
        Http::Request req = me.request(QStringLiteral("/auth/apple/redeem"), true);
        req.body = AuthRequests::redeemBody(nonce, cb.value, verifier);
        // A sign-in the service accepted refreshes the status before the account is read from it.
        auto refreshWhen = [forDelete](const Reply& r) {
            // For a deletion the redeem only yields a ticket and leaves the link as it was, so no
            // refresh is asked for.
            return !forDelete && !AuthRequests::redeemed(r.status, r.body).failure;
        };
        me.send(std::move(req), refreshWhen, [self, forDelete, redeemStarted, done](Reply reply) {
            RealAuthBackend& me = *self;
            const auto httpStatus = reply.status && *reply.status < 600 ? reply.status : std::nullopt;
            const AuthRequests::Redeemed r = AuthRequests::redeemed(reply.status, reply.body);
            if (r.failure) {
                me.failStep(kRedeem, redeemStarted, reply);
                done(AuthResult::failed(*r.failure), std::nullopt);
                return;
            }
            if (forDelete) {
                // A reply can pass as redeemed and still lack the ticket. The deletion cannot go
                // on without it, so that counts as a failure.
                if (r.deleteTicket) {
                    me.logStep(kRedeem, true, redeemStarted, httpStatus, std::nullopt);
                    done(AuthResult::success(), r.deleteTicket);
                } else {
                    me.lastError_.set(QStringLiteral("other"), reply.status);
                    me.logStep(kRedeem, false, redeemStarted, httpStatus, QStringLiteral("other"));
                    done(AuthResult::failed(AuthFailureKind::other), std::nullopt);
                }
                return;
            }
            // An accepted redeem is not enough: the status refreshed by send must show the account
            // too. If that refresh brought none, the sign-in fails as other although the service
            // said yes, so the model does not show a link the status lacks.
            if (me.service_.status && AuthRequests::account(me.service_.status())) {
                me.logStep(kRedeem, true, redeemStarted, httpStatus, std::nullopt);
                done(AuthResult::success(), std::nullopt);
            } else {
                me.lastError_.set(QStringLiteral("other"), reply.status);
                me.logStep(kRedeem, false, redeemStarted, httpStatus, QStringLiteral("other"));
                done(AuthResult::failed(AuthFailureKind::other), std::nullopt);
            }
        });
    });
}

void RealAuthBackend::signIn(std::function<void(AuthResult)> done) {
    webSignIn(std::nullopt, [done](AuthResult r, std::optional<QString>) { done(r); });
}

// The same test runs twice on one reply: on the worker to decide whether to refresh the status,
// and on the main thread to choose the answer. A refusal or a missing reply gives false.
void RealAuthBackend::release(std::function<void(bool)> done) {
    const double started = now();
    QPointer<RealAuthBackend> self(this);
    auto released = [](const Reply& r) { return AuthRequests::releaseOK(r.status, r.body); };
    send(request(QStringLiteral("/account/apple/release"), false), released, [self, started, done](Reply reply) {
        RealAuthBackend& me = *self;
        const auto httpStatus = reply.status && *reply.status < 600 ? reply.status : std::nullopt;
        if (AuthRequests::releaseOK(reply.status, reply.body)) {
            me.logStep(kRelease, true, started, httpStatus, std::nullopt);
            done(true);
        } else {
            me.failStep(kRelease, started, reply);
            done(false);
        }
    });
}

void RealAuthBackend::cancel() {
    // Queued, so a cancel never runs the completion of a sign-in inside the caller's own step.
    QPointer<RealAuthBackend> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->session_)
            self->session_->cancel();
    });
}

// Two stages: the user confirms again in the browser, then the ticket from that goes out with the
// delete request. cancel() reaches only the page, so once the delete request is sent it runs to
// its end.
void RealAuthBackend::deleteAccount(std::function<void(DeleteOutcome)> done, std::function<void()> pageClosed) {
    QPointer<RealAuthBackend> self(this);
    webSignIn(QStringLiteral("delete"), [self, done, pageClosed](AuthResult result, std::optional<QString> ticket) {
        if (!self)
            return;
        // This comes before both the early return and the request, so the caller stops offering to
        // cancel whichever way the page ended.
        if (pageClosed)
            pageClosed();
        // No ticket means nothing was deleted. Only a cancelled page is reported as cancelled; a
        // bad callback or a refused redeem is a failure.
        if (!ticket) {
            done(result.kind == AuthResult::Kind::cancelled ? DeleteOutcome::cancelled : DeleteOutcome::failed);
            return;
        }
        RealAuthBackend& me = *self;
        const double started = me.now();
        Http::Request req = me.request(QStringLiteral("/account/apple/delete"), true);
        req.body = AuthRequests::deleteBody(*ticket);
        // The status alone decides and the body is not read: 204 counts as deleted, while 302 or
        // no reply at all does not. It is also the refresh condition, so the status is fetched
        // again before the caller hears of the deletion.
        auto accepted = [](const Reply& r) { return r.status && *r.status >= 200 && *r.status <= 299; };
        me.send(std::move(req), accepted, [self, started, done, accepted](Reply reply) {
            RealAuthBackend& me = *self;
            const auto httpStatus = reply.status && *reply.status < 600 ? reply.status : std::nullopt;
            if (accepted(reply)) {
                me.logStep(kDelete, true, started, httpStatus, std::nullopt);
                done(DeleteOutcome::deleted);
            } else {
                me.failStep(kDelete, started, reply);
                done(DeleteOutcome::failed);
            }
        });
    });
}
