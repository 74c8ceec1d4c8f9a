#pragma once
// A login item for tests: holds its state in memory, counts calls, fails when told to.
#include "platform/loginitem/LoginItem.h"

#include <optional>

class FakeLoginItem : public LoginItem {
public:
    State state() const override { return current; }
    Status enable() override {
        ++enableCalls;
        if (failWith)
            return *failWith;
        current = State::enabled;
        return {};
    }
    Status disable() override {
        ++disableCalls;
        if (failWith)
            return *failWith;
        current = State::notRegistered;
        return {};
    }

    State current = State::notRegistered;
    std::optional<Error> failWith;
    int enableCalls = 0;
    int disableCalls = 0;
};
