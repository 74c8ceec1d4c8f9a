#include "account/WebAuthSession.h"

#include "account/WebAuthInbox.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/http/Http.h"

WebAuthSession::WebAuthSession(UrlOpener& opener, WebAuthInbox& inbox, QUrl start,
                               std::chrono::milliseconds timeLimit, std::function<void(WebAuthOutcome)> done,
                               QObject* parent)
    : QObject(parent), opener_(opener), inbox_(inbox), start_(std::move(start)), done_(std::move(done)) {
    limit_.setSingleShot(true);
    limit_.setInterval(timeLimit);
    // A closed browser tab is never seen from here, so without a limit the exchange could wait
    // for ever; running out of time counts as cancelled.
    connect(&limit_, &QTimer::timeout, this, [this] { finish({WebAuthOutcome::Kind::cancelled, {}, {}}); });
}

WebAuthSession::~WebAuthSession() { inbox_.stopWaiting(this); }

void WebAuthSession::start() {
    if (started_)
        return;
    started_ = true;
    inbox_.wait(this);
    const Status opened = opener_.open(start_);
    if (!opened.ok()) {
        inbox_.stopWaiting(this);
        QTimer::singleShot(0, this, [this] {
            finish({WebAuthOutcome::Kind::error, {}, Http::urlError(Http::Code::cannotConnectToHost)});
        });
        return;
    }
    limit_.start();
}

void WebAuthSession::cancel() {
    if (waiting())
        finish({WebAuthOutcome::Kind::cancelled, {}, {}});
}

void WebAuthSession::deliver(const QString& address) {
    if (waiting())
        finish({WebAuthOutcome::Kind::callback, address, {}});
}

void WebAuthSession::finish(WebAuthOutcome outcome) {
    if (finished_)
        return;
    finished_ = true;
    limit_.stop();
    inbox_.stopWaiting(this);
    // The completion may start the next exchange, which replaces and deletes this session later;
    // nothing of this object is touched after it runs.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(outcome));
}
