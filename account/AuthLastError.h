#pragma once
// The reason and HTTP status of the last failed account step, read by the account model's state
// line. Shared by the back end that writes it and the model that reads it; each access holds the
// lock only while copying the two fields.
#include <QString>

#include <mutex>
#include <optional>

class AuthLastError {
public:
    struct Value {
        std::optional<QString> reason;
        std::optional<int> status;
        bool operator==(const Value&) const = default;
    };

    void clear() { set(std::nullopt, std::nullopt); }
    void set(std::optional<QString> reason, std::optional<int> status) {
        std::lock_guard lk(lock_);
        value_ = Value{std::move(reason), status};
    }
    Value read() const {
        std::lock_guard lk(lock_);
        return value_;
    }

private:
    mutable std::mutex lock_;
    Value value_;
};
