#pragma once
// The back end used while the service does not offer account login: every answer comes at once,
// with no request and no log line.
#include "account/AuthBackend.h"

class UnconnectedAuthBackend : public AuthBackend {
public:
    void signIn(std::function<void(AuthResult)> done) override { done(AuthResult::failed(AuthFailureKind::unavailable)); }
    void release(std::function<void(bool)> done) override { done(false); }
    void cancel() override {}
    void deleteAccount(std::function<void(DeleteOutcome)> done, std::function<void()> pageClosed) override {
        if (pageClosed)
            pageClosed();
        done(DeleteOutcome::failed);
    }
};
