#pragma once
// An in-memory store for tests: entries, availability and read/write failures set by the test;
// every write is recorded.
#include "platform/cloudkv/CloudKeyValueStore.h"

#include <QStringList>

#include <map>
#include <mutex>

class FakeCloudKeyValueStore : public CloudKeyValueStore {
public:
    bool available() override;
    Result<std::optional<QString>> read(const QString& key) override;
    Status write(const QString& key, const QString& text) override;
    void setChangeHandler(std::function<void()> handler) override;

    void setAvailable(bool on);
    // An entry as another writer leaves it (no change notification; call notifyChange for one).
    void put(const QString& key, const std::optional<QString>& text);
    std::optional<QString> entry(const QString& key) const;
    // Fails every read (or write) with this error until cleared.
    void failReads(std::optional<Error> error);
    void failWrites(std::optional<Error> error);
    // Runs fn inside the next read, after the value was taken (plays another writer in between).
    void duringNextRead(std::function<void()> fn);
    void notifyChange();

    int reads() const;
    int writes() const;
    QStringList written() const;  // texts in order

private:
    mutable std::mutex m_;
    bool available_ = true;
    std::map<QString, QString> entries_;
    std::optional<Error> readError_, writeError_;
    std::function<void()> duringRead_;
    std::function<void()> handler_;
    int reads_ = 0;
    QStringList written_;
};
