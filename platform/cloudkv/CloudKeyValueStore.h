#pragma once
// A key-value store shared between the user's computers. Every call may block (a slow or vanished
// mount), so callers keep them off the main thread; all calls are thread-safe.
#include "platform/foundation/Result.h"

#include <QString>

#include <functional>
#include <optional>

class CloudKeyValueStore {
public:
    virtual ~CloudKeyValueStore() = default;

    // Whether the store can be used now (the stand-in for being signed in).
    virtual bool available() = 0;
    // The text under key; none when there is no such entry. A store that could not be read gives
    // an error, never "no entry": callers that took it for "no entry" would overwrite the entry.
    virtual Result<std::optional<QString>> read(const QString& key) = 0;
    virtual Status write(const QString& key, const QString& text) = 0;
    // Called on any thread when another writer may have changed the store. Set before first use.
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};
