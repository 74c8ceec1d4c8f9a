/*
 * Plays the server side of a sign-in by answering five paths from one small state kept under a
 * mutex. A start request stores its nonce, challenge, state and purpose under a new ticket and
 * redirects to the callback address with it. Redeeming that ticket with the matching verifier then
 * either links the account or, if the purpose was "delete", hands out a delete ticket that the
 * delete path accepts once. The usage path reports the resulting flags. Tests set flags and read
 * counters from their own thread while responders run on the server's threads, so both sides take
 * the lock.
 */
#include "tools/standin/AccountService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace StandIn {

namespace {
// Without a reason the key is left out entirely, so "not_linked" alone gives
// {"error":"not_linked"}.
Reply error(int status, const char* code, const char* reason = nullptr) {
    QJsonObject o{{QStringLiteral("error"), QString::fromLatin1(code)}};
    if (reason)
        o.insert(QStringLiteral("reason"), QString::fromLatin1(reason));
    return Reply::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
}
// Capital letters are refused. The challenge is later compared with the output of toHex(), which
// is lower case, so a capital digest could never match.
bool isHex(const QString& s, int n) {
    if (s.size() != n)
        return false;
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}
}  // namespace

// The responders capture this object, so it must stay alive for as long as the server can receive
// requests.
AccountService::AccountService(Server& server) {
    server.setResponder("/auth/apple/start", [this](const RecordedRequest& r) { return start(r); });
    server.setResponder("/auth/apple/redeem", [this](const RecordedRequest& r) { return redeem(r); });
    server.setResponder("/account/apple/release", [this](const RecordedRequest& r) { return release(r); });
    server.setResponder("/account/apple/delete", [this](const RecordedRequest& r) { return remove(r); });
    server.setResponder("/usage", [this](const RecordedRequest& r) { return usage(r); });
}

void AccountService::setLoginOffered(bool on) {
    std::lock_guard lk(m_);
    loginOffered_ = on;
}

void AccountService::setLinked(bool linked) {
    std::lock_guard lk(m_);
    linked_ = linked;
}

bool AccountService::linked() const {
    std::lock_guard lk(m_);
    return linked_;
}

void AccountService::setCallbackOverride(std::function<QString(const QString&)> fn) {
    std::lock_guard lk(m_);
    callbackOverride_ = std::move(fn);
}

int AccountService::redeemed() const {
    std::lock_guard lk(m_);
    return redeemed_;
}

std::vector<AccountService::Start> AccountService::starts() const {
    std::lock_guard lk(m_);
    return starts_;
}

Reply AccountService::start(const RecordedRequest& r) {
    const QUrlQuery q(QString::fromLatin1(r.query));
    Start s{q.queryItemValue(QStringLiteral("nonce")), q.queryItemValue(QStringLiteral("challenge")),
            q.queryItemValue(QStringLiteral("state")), q.queryItemValue(QStringLiteral("purpose"))};
    std::lock_guard lk(m_);
    // Recorded before the checks, so starts() also lists the requests that are answered with 400.
    starts_.push_back(s);
    if (!isHex(s.nonce, 32) || !isHex(s.challenge, 64) || s.state.isEmpty())
        return Reply::json(400, R"({"error":"bad_request"})");
    QString location;
    // The override runs with the mutex held and must not call back into this object, since the
    // mutex is not recursive. It also issues no ticket.
    if (callbackOverride_) {
        location = callbackOverride_(s.state);
    } else {
        // Sign-in and delete tickets share one counter: a first start gives tk-1, and redeeming it
        // for deletion gives dt-2.
        const QString ticket = QStringLiteral("tk-%1").arg(++next_);
        tickets_[ticket] = s;
        location = QStringLiteral("shuojian://auth?state=") + s.state + QStringLiteral("&ticket=") + ticket;
    }
    Reply reply;
    reply.status = 302;
    reply.header("Location", location.toUtf8());
    reply.header("Content-Type", "text/html");
    return reply;
}

Reply AccountService::redeem(const RecordedRequest& r) {
    if (!r.header("x-device-id"))
        return error(401, "bad_credential", "bad_token");
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    const QString ticket = o.value(QStringLiteral("ticket")).toString();
    std::lock_guard lk(m_);
    const auto it = tickets_.find(ticket);
    // A wrong kind is refused here, before the ticket is taken, so the ticket can still be
    // redeemed afterwards.
    if (o.value(QStringLiteral("kind")).toString() != QLatin1String("mac") || it == tickets_.end())
        return error(401, "bad_credential", "bad_ticket");
    // Copied because erasing the entry invalidates the iterator. The ticket is spent before the
    // proofs are checked, so a wrong verifier or nonce uses it up as well.
    const Start s = it->second;
    tickets_.erase(it);  // one use only
    const QByteArray verifier = o.value(QStringLiteral("verifier")).toString().toUtf8();
    // The start carried only the SHA-256 of the verifier, in hex; the verifier itself appears here
    // for the first time, which ties both requests to the same client.
    if (QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toHex()) != s.challenge)
        return error(401, "bad_credential", "bad_verifier");
    if (o.value(QStringLiteral("nonce")).toString() != s.nonce)
        return error(401, "bad_credential", "bad_nonce");
    ++redeemed_;
    // The purpose comes from the stored start, not from this request. A delete redeem counts in
    // redeemed_ but leaves linked_ as it was.
    if (s.purpose == QLatin1String("delete")) {
        const QString dt = QStringLiteral("dt-%1").arg(++next_);
        deleteTickets_[dt] = true;
        return Reply::json(200, QJsonDocument(QJsonObject{{QStringLiteral("delete_ticket"), dt}}).toJson(QJsonDocument::Compact));
    }
    linked_ = true;
    return Reply::json(200, "{}");
}

Reply AccountService::release(const RecordedRequest&) {
    std::lock_guard lk(m_);
    // A second sign-out in a row therefore gets 409.
    if (!linked_)
        return error(409, "not_linked");
    linked_ = false;
    return Reply::json(204, {});
}

Reply AccountService::remove(const RecordedRequest& r) {
    const QString dt = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("delete_ticket")).toString();
    std::lock_guard lk(m_);
    // erase() returns how many entries it removed, so one call both checks the ticket and spends
    // it.
    if (deleteTickets_.erase(dt) == 0)
        return error(401, "bad_credential", "bad_ticket");
    linked_ = false;
    return Reply::json(200, R"({"deleted":true})");
}

Reply AccountService::usage(const RecordedRequest&) {
    std::lock_guard lk(m_);
    QJsonObject o{{QStringLiteral("device_code"), QString()},
                  {QStringLiteral("diag_open"), true},
                  {QStringLiteral("account_login"), loginOffered_},
                  {QStringLiteral("account_linked"), linked_}};
    return Reply::json(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace StandIn
