/*
 * Turns the weekly service record into the figures the report card draws. Each field passes
 * through number(), which separates a missing value from a zero, and then through the clamping
 * conversions. card() builds the tiles, using savedText() to split each minute figure into counted
 * parts. Nothing is kept between calls.
 */
#include "window/my/WeekReport.h"

#include <cmath>
#include <limits>

namespace WeekReport {

std::optional<double> number(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    default:
        // A numeric string such as "12" also lands here, so callers apply their fallback instead
        // of parsing it.
        return std::nullopt;
    }
}

qint64 truncated(double v) {
    if (std::isnan(v))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (v >= limit)
        return std::numeric_limits<qint64>::max();
    if (v <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

qint64 rounded(double v) { return std::isnan(v) ? 0 : truncated(std::round(v)); }

bool shows(const QVariant& record) {
    if (record.typeId() != QMetaType::QVariantMap)
        return false;
    const auto units = number(record.toMap().value(QStringLiteral("units")));
    return units && *units > 0;
}

QList<SavedPart> savedText(double minutes) {
    // Rounding comes before the split, so 59.6 becomes 60 and reads as one hour; 125 gives 2 and
    // 5, and 120 drops the zero minutes.
    const qint64 m = rounded(minutes);
    if (m >= 60 && m % 60 == 0)
        return {{QStringLiteral("%@ 小時"), m / 60}};
    if (m >= 60)
        return {{QStringLiteral("%@ 小時"), m / 60}, {QStringLiteral("%@ 分"), m % 60}};
    return {{QStringLiteral("%@ 分鐘"), m}};
}

QVariantMap card(const QVariantMap& r) {
    const double units = number(r.value(QStringLiteral("units"))).value_or(0);
    const qint64 growth = truncated(number(r.value(QStringLiteral("up_pct"))).value_or(0));
    const auto typing = number(r.value(QStringLiteral("typing_min")));
    // A typing_min of 0 is present and stays 0; only a missing one is estimated, so 700 units give
    // 20 minutes.
    const double typingMinutes = typing ? *typing : units / 35.0;
    double spokenMinutes = 1;
    if (const auto spoken = number(r.value(QStringLiteral("spoken_sec")))) {
        // Speech shorter than half a minute keeps the default of 1: 29 seconds round to 0 and show
        // as 1, while 90 seconds show as 2.
        const qint64 s = rounded(*spoken / 60.0);
        if (s >= 1)
            spokenMinutes = double(s);
    }
    auto tile = [](const QString& label, double minutes, bool accent) {
        QVariantList parts;
        for (const SavedPart& p : savedText(minutes))
            parts << QVariantMap{{QStringLiteral("key"), p.key}, {QStringLiteral("count"), p.count}};
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("parts"), parts}, {QStringLiteral("accent"), accent}};
    };
    QVariantList tiles{tile(QStringLiteral("手打要花"), typingMinutes, false), tile(QStringLiteral("你只花了"), spokenMinutes, true)};
    const auto total = number(r.value(QStringLiteral("total_saved_min")));
    if (total && *total > 0)
        tiles << tile(QStringLiteral("加入以來累計省下"), *total, false);
    QVariantMap out;
    out.insert(QStringLiteral("units"), truncated(units));
    out.insert(QStringLiteral("growth"), growth);
    out.insert(QStringLiteral("tiles"), tiles);
    return out;
}

}  // namespace WeekReport
