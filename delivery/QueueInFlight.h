#pragma once
// The queue file names whose request or resend is running. A sender claims a name before it
// touches the file and releases it when done; the pruning spares claimed names and background
// resends skip them, so no recording is sent twice at once or deleted while it is being sent.
//
// It is also what every sender of this process remembers of a queued recording that its files
// may not hold (a full disk takes the sidecars too): the text that came back while the history
// could not keep it, and the record id made for a recording without one.
#include <QHash>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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

    // The text of a recording still queued because the history could not keep it: it goes into
    // the history, and is never sent for or handed out again.
    void keepText(const QString& name, const QString& text) {
        std::lock_guard g(lock_);
        texts_.insert(name, text);
    }
    std::optional<QString> keptText(const QString& name) const {
        std::lock_guard g(lock_);
        const auto it = texts_.constFind(name);
        return it == texts_.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // The recording left the queue (or its text is in the history): nothing more to remember.
    void forget(const QString& name) {
        std::lock_guard g(lock_);
        texts_.remove(name);
        ids_.remove(name);
    }

    // The record id this process uses for a recording whose own cannot be read: made once, so
    // every resend of it carries the same.
    QString recordIdFor(const QString& name, const std::function<QString()>& make) {
        std::lock_guard g(lock_);
        auto it = ids_.find(name);
        if (it == ids_.end())
            it = ids_.insert(name, make());
        return *it;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable_any released_;
    QSet<QString> names_;
    QHash<QString, QString> texts_;
    QHash<QString, QString> ids_;
};
