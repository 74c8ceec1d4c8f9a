#include "account/WebAuthInbox.h"

#include "account/WebAuthSession.h"

WebAuthInbox::WebAuthInbox(std::function<void(const QString&)> log) : log_(std::move(log)) {}

bool WebAuthInbox::deliver(const QString& address) {
    // Only our scheme (as the desktop matches it, without regard to case); whether it is a good
    // callback is decided by the exchange, on the raw text.
    if (!address.startsWith(QStringLiteral("shuojian:"), Qt::CaseInsensitive)) {
        if (log_)
            log_(QStringLiteral("登入：收到的位址不是登入回呼，已忽略"));
        return false;
    }
    if (waiting_.isNull() || !waiting_->waiting()) {
        if (log_)
            log_(QStringLiteral("登入：收到登入回呼，但沒有等待中的登入，已忽略"));
        return false;
    }
    WebAuthSession* s = waiting_;
    waiting_.clear();
    s->deliver(address);
    return true;
}

void WebAuthInbox::wait(WebAuthSession* session) { waiting_ = session; }

void WebAuthInbox::stopWaiting(WebAuthSession* session) {
    if (waiting_ == session)
        waiting_.clear();
}
