/*
 * Builds the rows of the recent list and sorts times into day sections. merge() makes one row per
 * non-empty history text and per queued recording not hidden as in flight, then drops old rows,
 * sorts and cuts, in that order, so the limit keeps the newest. timeText() supplies the ids of
 * history rows, so its output must stay the same for the same time.
 */
#include "logic/RecentRows.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace RecentRows {

QString timeText(double t) {
    if (std::isnan(t))
        return QStringLiteral("nan");
    if (std::isinf(t))
        return t < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[400];
    const double mag = std::fabs(t);
    // Plain digits for ordinary magnitudes, exponent form for very large or very small ones.
    const bool plain = t == 0 || (mag >= 1e-4 && mag < 9007199254740992.0);
    const auto res = std::to_chars(buf, buf + sizeof buf, t, plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    // The shortest fixed form of a whole number has no point; exponent forms such as "1e+16" stay
    // as they are.
    if (plain && !s.contains(QLatin1Char('.')))
        s += QStringLiteral(".0");
    return s;
}

std::vector<RecentRow> merge(const std::vector<DictHistoryEntry>& history, const std::vector<QItem>& queued,
                             const QSet<QString>& inFlight, const QSet<QString>& manual, double now) {
    std::vector<RecentRow> rows;
    rows.reserve(history.size() + queued.size());
    for (const DictHistoryEntry& e : history) {
        if (e.text.isEmpty())
            continue;
        rows.push_back({QStringLiteral("t") + timeText(e.t), e.t, e.text, RecentRow::Kind::text, std::nullopt});
    }
    for (const QItem& q : queued) {
        RecentRow::Kind kind;
        // Checked first, so a file in both sets still shows as resending instead of vanishing.
        if (manual.contains(q.file))
            kind = RecentRow::Kind::resending;
        else if (inFlight.contains(q.file))
            continue;  // being sent by a dictation's finish or a background resend
        else
            kind = RecentRow::Kind::undelivered;
        rows.push_back({q.file, q.t, QString(), kind, q.file});
    }
    // The negated test also drops NaN times, which would break the sort's ordering. An age of
    // exactly 86400 stays, as do times in the future.
    std::erase_if(rows, [now](const RecentRow& r) { return !(now - r.t <= kMaxAgeSeconds); });
    std::stable_sort(rows.begin(), rows.end(), [](const RecentRow& a, const RecentRow& b) { return a.t > b.t; });
    if (rows.size() > size_t(kMaxRows))
        rows.resize(size_t(kMaxRows));
    return rows;
}

Day dayBucket(const QDateTime& date, const QDateTime& now, const QTimeZone& zone) {
    const QDateTime d = date.toTimeZone(zone);
    const QDateTime n = now.toTimeZone(zone);
    if (!d.isValid() || !n.isValid())
        return Day::earlier;
    if (d.date() == n.date())
        return Day::today;
    // Steps one calendar day in the zone, not 24 hours, so days with a clock change still compare
    // correctly.
    const QDateTime yesterday = n.addDays(-1);
    if (!yesterday.isValid())
        return Day::earlier;
    return d.date() == yesterday.date() ? Day::yesterday : Day::earlier;
}

}  // namespace RecentRows
