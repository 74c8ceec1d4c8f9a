#pragma once
// The last report the service accepted: its code, which the user quotes to support for 7 days.
#include <QString>

#include <optional>

struct DiagLast {
    QString code;
    QString reportId;
    double time = 0;  // seconds since 1970
    bool operator==(const DiagLast&) const = default;

    // The stored code while it is well formed as stored and at most 7 days old (not in the future).
    static std::optional<QString> recentCode(const std::optional<DiagLast>& last, double now);
    // Trimmed and upper-cased "XXXX-XXXX", or none.
    static std::optional<QString> normalizeCode(const QString& text);
};
