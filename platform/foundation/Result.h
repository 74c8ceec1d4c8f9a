#pragma once
// Errors are values. A platform error keeps a (domain, code) pair in the vocabulary the texts, logs
// and the diagnostics filter expect ("NSURLErrorDomain" -1001, "NSPOSIXErrorDomain" errno, ...).
#include <QString>
#include <optional>
#include <utility>
#include <variant>

struct Error {
    QString domain;
    qint64 code = 0;
    QString message;  // short human-readable reason, may be empty

    Error() = default;
    Error(QString d, qint64 c, QString m = {}) : domain(std::move(d)), code(c), message(std::move(m)) {}

    bool is(const QString& d, qint64 c) const { return domain == d && code == c; }
    // "domain code" plus the message when there is one, for logs.
    QString describe() const;

    static Error posix(int err, const QString& what = {});
};

namespace ErrorDomain {
inline const QString url = QStringLiteral("NSURLErrorDomain");
inline const QString posix = QStringLiteral("NSPOSIXErrorDomain");
inline const QString cocoa = QStringLiteral("NSCocoaErrorDomain");
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T valueOr(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}
    static Result success() { return {}; }

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *e_; }

private:
    std::optional<Error> e_;
};

using Status = Result<void>;
