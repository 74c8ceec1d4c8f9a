#include "account/WebAuthSession.h"

#include "account/WebAuthInbox.h"
#include "platform/desktop/UrlOpener.h"

#include <QPointer>

WebAuthSession::WebAuthSession(UrlOpener& opener, WebAuthInbox& inbox, QUrl start,
                               std::chrono::milliseconds timeLimit, std::function<void(WebAuthOutcome)> done,
                               QObject* parent)
    : QObject(parent), opener_(opener), inbox_(inbox), start_(std::move(start)), done_(std::move(done)) {
    limit_.setSingleShot(true);
    limit_.setInterval(timeLimit);
    // A closed browser tab is never seen from here, so without a limit the exchange could wait
    // for ever; running out of time counts as cancelled.
    connect(&limit_, &QTimer::timeout, this, [this] { finish({WebAuthOutcome::Kind::cancelled, {}}); });
}

WebAuthSession::~WebAuthSession() { inbox_.stopWaiting(this); }

void WebAuthSession::start() {
    startWaiting();
    openPage();
}

void WebAuthSession::startWaiting() {
    if (started_)
        return;
    started_ = true;
    inbox_.wait(this);
    limit_.start();
}

void WebAuthSession::openPage() {
    if (!waiting() || opened_)
        return;
    opened_ = true;
    QPointer<WebAuthSession> self(this);
    const Status opened = opener_.openWatching(start_, [self](const Error&) {
        if (self)
            self->browserFailed();
    });
    // The address still works in any browser the user opens it in; the page is only unopened.
    if (!opened.ok())
        QTimer::singleShot(0, this, [this] { browserFailed(); });
}

void WebAuthSession::browserFailed() {
    if (!waiting() || unopened_)
        return;
    unopened_ = true;
    emit unopenedChanged();
}

void WebAuthSession::cancel() {
    if (waiting())
        finish({WebAuthOutcome::Kind::cancelled, {}});
}

void WebAuthSession::deliver(const QString& address) {
    if (waiting())
        finish({WebAuthOutcome::Kind::callback, address});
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
