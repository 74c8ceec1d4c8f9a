/*
 * Turns times into localised text with ICU. Apart from the dash that msDate gives for an unusable
 * time, the texts come out of the private format, which opens a formatter, uses it once and closes
 * it. skeleton first asks ICU for the locale's best pattern and then formats through pattern. No
 * formatter is kept between calls, and an ICU failure ends as an empty string.
 */
#include "window/main/DateText.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <cmath>
#include <vector>

namespace {
QString fromU(const UChar* s, int32_t n) { return QString(reinterpret_cast<const QChar*>(s), n); }
// The pointer leads into s's own data, so s must stay alive and unchanged while ICU uses it;
// format keeps tz in a local for that.
const UChar* u(const QString& s) { return reinterpret_cast<const UChar*>(s.utf16()); }

QByteArray zoneId(const QTimeZone& zone) {
    const QByteArray id = zone.isValid() ? zone.id() : QByteArray();
    return id.isEmpty() ? QByteArrayLiteral("UTC") : id;
}

// Formats with a date formatter made from styles or a pattern; empty on any ICU error.
QString format(const QDateTime& t, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const QString* pat,
               const QString& localeName, const QTimeZone& zone) {
    const QString tz = QString::fromLatin1(zoneId(zone));
    UErrorCode err = U_ZERO_ERROR;
    UDateFormat* f = udat_open(pat ? UDAT_PATTERN : timeStyle, pat ? UDAT_PATTERN : dateStyle,
                               localeName.toUtf8().constData(), u(tz), int32_t(tz.size()), pat ? u(*pat) : nullptr,
                               pat ? int32_t(pat->size()) : 0, &err);
    if (U_FAILURE(err) || !f)
        return {};
    UChar buf[256];
    err = U_ZERO_ERROR;
    // A result longer than 256 units is an ICU error and ends as an empty string. One of exactly
    // 256 has no terminating zero, which is only a warning, so the text is built from n.
    const int32_t n = udat_format(f, UDate(t.toMSecsSinceEpoch()), buf, 256, nullptr, &err);
    udat_close(f);
    return U_FAILURE(err) ? QString() : fromU(buf, qMin(n, 256));
}

bool chinese(const QString& language) { return language == QLatin1String("zh") || language == QLatin1String("zh-Hans"); }
}  // namespace

namespace DateText {

QString pattern(const QDateTime& t, const QString& pat, const QString& localeName, const QTimeZone& zone) {
    return format(t, UDAT_NONE, UDAT_NONE, &pat, localeName, zone);
}

QString skeleton(const QDateTime& t, const QString& skel, const QString& localeName, const QTimeZone& zone) {
    UErrorCode err = U_ZERO_ERROR;
    UDateTimePatternGenerator* g = udatpg_open(localeName.toUtf8().constData(), &err);
    if (U_FAILURE(err) || !g)
        return {};
    UChar buf[128];
    err = U_ZERO_ERROR;
    const int32_t n = udatpg_getBestPattern(g, u(skel), int32_t(skel.size()), buf, 128, &err);
    udatpg_close(g);
    if (U_FAILURE(err))
        return {};
    const QString best = fromU(buf, qMin(n, 128));
    return pattern(t, best, localeName, zone);
}

QString msDate(std::optional<double> ms, const QString& language, const QString& localeName, const QTimeZone& local) {
    // Beyond ±10^15 ms (about 31,000 years) a date means nothing; NaN fails the test too.
    if (!ms || !(*ms > 0) || !(*ms < 1e15))
        return QStringLiteral("—");
    // Example: 72,000,000 ms is 20:00 UTC on 1 January 1970. Taipei is 8 hours ahead, so "zh"
    // shows 1/2, while "en" with UTC as the local zone shows 1/1.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(*ms), QTimeZone::utc());
    if (chinese(language)) {
        // The zone is invalid when the system's time zone data lacks it; the local zone then
        // stands in.
        QTimeZone taipei("Asia/Taipei");
        return pattern(t, QStringLiteral("M/d"), localeName, taipei.isValid() ? taipei : local);
    }
    if (language == QLatin1String("en"))
        return pattern(t, QStringLiteral("M/d"), localeName, local);
    return skeleton(t, QStringLiteral("Md"), localeName, local);
}

QString relativeDateTime(const QDateTime& t, const QString& localeName, const QTimeZone& zone) {
    return format(t, UDAT_SHORT, UDAT_SHORT_RELATIVE, nullptr, localeName, zone);
}

QString timeOfDay(const QDateTime& t, const QString& language, const QString& localeName, const QTimeZone& zone) {
    if (chinese(language))
        return pattern(t, QStringLiteral("HH:mm"), localeName, zone);
    return format(t, UDAT_SHORT, UDAT_NONE, nullptr, localeName, zone);
}

}  // namespace DateText
