#pragma once
// Dates and times of the main window, through ICU (the locale's own patterns, never hand-made
// ones). localeName is an ICU/POSIX locale name such as "zh_TW", "en_US" or "ja".
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace DateText {
// A date from milliseconds since 1970: "—" for none or a time not after 1970. The Chinese
// interface languages ("zh", "zh-Hans") show the month and day ("M/d") in Asia/Taipei time, "en"
// the same form in the local zone, every other language the locale's best form of month and day.
QString msDate(std::optional<double> ms, const QString& language, const QString& localeName,
               const QTimeZone& local = QTimeZone::systemTimeZone());
// The locale's best pattern for a skeleton ("Md"), formatted.
QString skeleton(const QDateTime& t, const QString& skeleton, const QString& localeName, const QTimeZone& zone);
// Short date and time with relative day words ("today", "yesterday" in the locale's language).
QString relativeDateTime(const QDateTime& t, const QString& localeName, const QTimeZone& zone = QTimeZone::systemTimeZone());
// A time of day: "HH:mm" in the Chinese interface languages, else the locale's short time.
QString timeOfDay(const QDateTime& t, const QString& language, const QString& localeName,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());
// An ICU pattern, formatted (for fixed forms such as "M/d").
QString pattern(const QDateTime& t, const QString& pattern, const QString& localeName, const QTimeZone& zone);
}
