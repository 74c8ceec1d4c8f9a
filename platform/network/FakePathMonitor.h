/*
 * Stores the handler given to start() and calls it on the reporting thread, with no initial
 * report.
 */
#pragma once
// A path monitor for tests: reports what the test tells it to.
#include "platform/network/PathMonitor.h"

#include <mutex>

class FakePathMonitor : public Network::PathMonitor {
public:
    void start(Network::PathHandler handler) override {
        std::lock_guard lk(m_);
        ++starts_;
        handler_ = std::move(handler);
    }
    void report(const QString& kind) {
        // Copied under the lock but called after its release, so the handler may itself call
        // starts() or report() without deadlock.
        Network::PathHandler h;
        {
            std::lock_guard lk(m_);
            h = handler_;
        }
        if (h)
            h(kind);
    }
    int starts() const {
        std::lock_guard lk(m_);
        return starts_;
    }

private:
    mutable std::mutex m_;
    Network::PathHandler handler_;
    int starts_ = 0;
};
