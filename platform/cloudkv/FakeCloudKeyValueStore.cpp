/*
 * Plays the shared store under one mutex, with switches that make reads or writes fail. Callbacks
 * given by the test are taken out under the mutex and run after it is released, so they may call
 * back into the store. The availability flag is only reported by available(); reads and writes do
 * not consult it.
 */
#include "platform/cloudkv/FakeCloudKeyValueStore.h"

bool FakeCloudKeyValueStore::available() {
    std::lock_guard lk(m_);
    return available_;
}

Result<std::optional<QString>> FakeCloudKeyValueStore::read(const QString& key) {
    std::function<void()> after;
    Result<std::optional<QString>> out = std::optional<QString>();
    {
        std::lock_guard lk(m_);
        // Failed reads count too, unlike failed writes.
        ++reads_;
        if (readError_) {
            out = *readError_;
        } else {
            const auto it = entries_.find(key);
            out = it == entries_.end() ? std::nullopt : std::optional<QString>(it->second);
        }
        // Emptied as it is taken, so it runs for one read only, even if that read fails.
        after = std::exchange(duringRead_, {});
    }
    // The result is already fixed: with "a" stored and a callback that puts "b", this read gives
    // "a" and the next one "b".
    if (after)
        after();
    return out;
}

Status FakeCloudKeyValueStore::write(const QString& key, const QString& text) {
    std::lock_guard lk(m_);
    // A failing write leaves both the entries and the record of writes untouched.
    if (writeError_)
        return *writeError_;
    entries_[key] = text;
    written_ << text;
    return {};
}

void FakeCloudKeyValueStore::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lk(m_);
    handler_ = std::move(handler);
}

void FakeCloudKeyValueStore::setAvailable(bool on) {
    std::lock_guard lk(m_);
    available_ = on;
}

// No text removes the entry. Neither case is recorded in written_, so writes() counts only what
// came through write().
void FakeCloudKeyValueStore::put(const QString& key, const std::optional<QString>& text) {
    std::lock_guard lk(m_);
    if (text)
        entries_[key] = *text;
    else
        entries_.erase(key);
}

std::optional<QString> FakeCloudKeyValueStore::entry(const QString& key) const {
    std::lock_guard lk(m_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? std::nullopt : std::optional<QString>(it->second);
}

void FakeCloudKeyValueStore::failReads(std::optional<Error> error) {
    std::lock_guard lk(m_);
    readError_ = std::move(error);
}

void FakeCloudKeyValueStore::failWrites(std::optional<Error> error) {
    std::lock_guard lk(m_);
    writeError_ = std::move(error);
}

void FakeCloudKeyValueStore::duringNextRead(std::function<void()> fn) {
    std::lock_guard lk(m_);
    duringRead_ = std::move(fn);
}

void FakeCloudKeyValueStore::notifyChange() {
    std::function<void()> h;
    {
        std::lock_guard lk(m_);
        h = handler_;
    }
    if (h)
        h();
}

int FakeCloudKeyValueStore::reads() const {
    std::lock_guard lk(m_);
    return reads_;
}

int FakeCloudKeyValueStore::writes() const {
    std::lock_guard lk(m_);
    return int(written_.size());
}

QStringList FakeCloudKeyValueStore::written() const {
    std::lock_guard lk(m_);
    return written_;
}
