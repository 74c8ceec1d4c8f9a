#pragma once
// The user's personal vocabulary in the settings store: the hand-added and the synchronised term
// lists, their change times and removal tombstones, the acceptance rule, and the value of the
// X-Terms request header. Stateless: every call reads the store it is given and writes back at once.
#include "logic/WordSync.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Defaults;

namespace MyTerms {

inline const QString kManualKey = QStringLiteral("manual");
inline const QString kTermsKey = QStringLiteral("terms");
inline const QString kTimesKey = QStringLiteral("terms.ts");
inline const QString kDeletedKey = QStringLiteral("terms.del");
inline constexpr int kMaxListLength = 200;
inline constexpr int kMaxScalarsPerPart = 24;
inline constexpr int kMaxHeaderTerms = 50;
inline constexpr int kMaxHeaderLength = 8000;

using TimeMap = WordSync::TimeMap;

QStringList loadList(const Defaults& settings, const QString& key);
void saveList(Defaults& settings, const QString& key, const QStringList& list);  // keeps the first 200
TimeMap loadTimes(const Defaults& settings, const QString& key);
void saveTimes(Defaults& settings, const QString& key, const TimeMap& times);
// The two lists, the times and the tombstones in one settings write.
void saveAll(Defaults& settings, const QStringList& manual, const QStringList& learned, const TimeMap& times,
             const TimeMap& deleted);

// "manual" then "terms", each term once at its first position.
QStringList allTerms(const Defaults& settings);

bool isValid(const QString& term);
bool hasForbiddenCharacter(const QString& text);
bool containsCJK(const QString& text);

// The edits below only change the store: whoever edits tells the synchronisation
// (ICloudWords::termsEdited).
// Normalises ("->" and "＞" become "→"), validates and stores at the front of "manual".
bool add(Defaults& settings, const QString& typed);
// Removes from both lists and leaves a tombstone (also for a term in neither list).
void remove(Defaults& settings, const QString& term);
void markAdded(Defaults& settings, const QStringList& terms);
void markDeleted(Defaults& settings, const QStringList& terms);
// Keeps the tombstones not older than 30 days.
TimeMap pruneDeleted(const TimeMap& deleted, qint64 nowMs);

// X-Terms: base64 of the compact JSON array of at most 50 terms ("en" drops terms with CJK
// ideographs); none when no term is left or the value would exceed 8000 characters.
std::optional<QString> headerValue(const Defaults& settings, const QString& script);

// Milliseconds since 1970, truncated.
qint64 nowMs();

}
