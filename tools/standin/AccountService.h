#pragma once
// The account side of the stand-in service: the sign-in start page (which answers at once with a
// redirect to the callback address, as the sign-in provider would after the user agreed), the
// redeem with its proof checks, sign-out, deletion, and the status fields that report them.
#include "tools/standin/StandIn.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace StandIn {

class AccountService {
public:
    // Installs responders for the account paths and /usage on the server.
    explicit AccountService(Server& server);

    void setLoginOffered(bool on);
    void setLinked(bool linked);
    bool linked() const;
    // When set, the start page redirects to this address for the given state (error callbacks,
    // forged ones) instead of a good callback.
    void setCallbackOverride(std::function<QString(const QString& state)> fn);
    int redeemed() const;  // tickets accepted so far

    struct Start {
        QString nonce, challenge, state, purpose;
    };
    // The start requests seen, in order.
    std::vector<Start> starts() const;

private:
    Reply start(const RecordedRequest& r);
    Reply redeem(const RecordedRequest& r);
    Reply release(const RecordedRequest& r);
    Reply remove(const RecordedRequest& r);
    Reply usage(const RecordedRequest& r);

    mutable std::mutex m_;
    bool loginOffered_ = true;
    bool linked_ = false;
    int next_ = 0;
    int redeemed_ = 0;
    std::vector<Start> starts_;
    std::map<QString, Start> tickets_;  // one-time sign-in tickets
    std::map<QString, bool> deleteTickets_;
    std::function<QString(const QString&)> callbackOverride_;
};

}  // namespace StandIn
