#pragma once
// The rows of the recent list: the texts of the last day from the history and the recordings that
// still wait in the queue, merged, ordered newest first and limited; plus the day section of a row.
#include "logic/DictHistoryEntry.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

struct RecentRow {
    enum class Kind { text, undelivered, resending };

    QString id;        // "t" + the entry's time for history rows, the file name for queued rows
    double t = 0;      // seconds since 1970
    QString text;      // empty for queued rows
    Kind kind = Kind::text;
    std::optional<QString> file;  // queued rows only

    bool operator==(const RecentRow&) const = default;
};

namespace RecentRows {

inline constexpr double kMaxAgeSeconds = 86400.0;
inline constexpr int kMaxRows = 20;

// One queued recording as the list sees it.
struct QItem {
    QString file;  // file name in the queue folder
    double t = 0;  // modification time, seconds since 1970
    bool operator==(const QItem&) const = default;
};

enum class Day { today, yesterday, earlier };

// `inFlight` and `manual` are the caller's copies of the in-flight and manual-resend name sets.
std::vector<RecentRow> merge(const std::vector<DictHistoryEntry>& history, const std::vector<QItem>& queued,
                             const QSet<QString>& inFlight, const QSet<QString>& manual, double now);

// Day section of `date` relative to `now`, with the day boundaries of `zone`.
Day dayBucket(const QDateTime& date, const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A time as the shortest decimal text that reads back as the same double; whole values carry
// ".0" (1700000000 gives "1700000000.0").
QString timeText(double t);

}  // namespace RecentRows
