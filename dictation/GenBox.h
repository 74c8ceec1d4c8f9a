#pragma once
// The generation of the dictation in progress. Work queued for a recording remembers the value it
// saw; when it runs on another thread it compares under the lock and drops itself when a newer
// dictation (or the end of this one) moved the value on.
#include <mutex>

class GenBox {
public:
    int value() const {
        std::lock_guard g(lock_);
        return v_;
    }
    int advance() {
        std::lock_guard g(lock_);
        return ++v_;
    }
    bool is(int gen) const { return value() == gen; }

private:
    mutable std::mutex lock_;
    int v_ = 0;
};
