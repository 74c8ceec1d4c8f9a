#pragma once
// The queue file names whose request or resend is running. A sender claims a name before it
// touches the file and releases it when done; the pruning spares claimed names and background
// resends skip them, so no recording is sent twice at once or deleted while it is being sent.
#include <QSet>
#include <QString>

#include <mutex>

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
        std::lock_guard g(lock_);
        names_.remove(name);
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
    QSet<QString> names_;
};
