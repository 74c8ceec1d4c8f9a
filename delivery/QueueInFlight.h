#pragma once
// The queue file names whose request or resend is running. A sender claims a name before it
// touches the file and releases it when done; the pruning spares claimed names and background
// resends skip them, so no recording is sent twice at once or deleted while it is being sent.
#include <QSet>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <stop_token>

class QueueInFlight {
public:
    // Claims a name; false when another sender holds it.
    bool claim(const QString& name) {
        std::lock_guard g(lock_);
        if (names_.contains(name))
            return false;
        names_.insert(name);
        return true;
    }
    void release(const QString& name) {
        {
            std::lock_guard g(lock_);
            names_.remove(name);
        }
        released_.notify_all();
    }
    // Waits until nobody holds the name; false when `stop` was requested first.
    bool waitReleased(const QString& name, std::stop_token stop) {
        std::unique_lock g(lock_);
        return released_.wait(g, stop, [&] { return !names_.contains(name); });
    }
    bool contains(const QString& name) const {
        std::lock_guard g(lock_);
        return names_.contains(name);
    }
    QSet<QString> snapshot() const {
        std::lock_guard g(lock_);
        return names_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable_any released_;
    QSet<QString> names_;
};
