/*
 * Keeps the personal vocabulary in the settings as JSON text: a manual list, a learned list, and
 * two maps giving the time each term was added or deleted. Edits load whole values, change them
 * and write them back, so two edits must not overlap. Adding or removing a term changes both lists
 * and then the times, which synchronisation merges with those of other computers. The same lists
 * also supply a Base64 value holding a limited number of terms.
 */
#include "vocabulary/MyTerms.h"

#include "platform/foundation/Defaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace MyTerms {

namespace {

// A missing key and text that does not parse both give a null document, which is neither array nor
// object, so the loaders return an empty result for either.
QJsonDocument readJson(const Defaults& settings, const QString& key)
{
    const std::optional<QString> text = settings.getString(key);
    if (!text)
        return {};
    QJsonParseError err;
    QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        return {};
    return doc;
}

// Spaces and tabs (no line breaks).
bool isBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

// Text made of blanks alone brings b and e together and gives an empty string, which is what
// isValid tests for.
QString trimBlanks(const QString& s)
{
    const QList<uint> u = s.toUcs4();
    qsizetype b = 0, e = u.size();
    while (b < e && isBlank(u[b]))
        ++b;
    while (e > b && isBlank(u[e - 1]))
        --e;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(u.constData()) + b, e - b);
}

QStringList without(const QStringList& list, const QString& term)
{
    QStringList out;
    for (const QString& t : list)
        if (t != term)
            out << t;
    return out;
}

}  // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// All or nothing: one element that is not a string empties the result, so ["a", 1] loads as no
// terms, not as "a".
QStringList loadList(const Defaults& settings, const QString& key)
{
    const QJsonDocument doc = readJson(settings, key);
    if (!doc.isArray())
        return {};
    QStringList out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString())
            return {};
        out << v.toString();
    }
    return out;
}

namespace {
// Keeps the first kMaxListLength terms. As add puts new terms in front, the ones at the end of the
// manual list drop out first.
QString listText(const QStringList& list)
{
    QJsonArray a;
    for (const QString& t : list.mid(0, kMaxListLength))
        a.append(t);
    const QByteArray json = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? QStringLiteral("[]") : QString::fromUtf8(json);
}

QString timesText(const TimeMap& times)
{
    QJsonObject o;
    for (const auto& [k, v] : times)
        o.insert(k, QJsonValue(v));
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(json);
}
}  // namespace

void saveList(Defaults& settings, const QString& key, const QStringList& list) { settings.set(key, listText(list)); }

TimeMap loadTimes(const Defaults& settings, const QString& key)
{
    const QJsonDocument doc = readJson(settings, key);
    if (!doc.isObject())
        return {};
    TimeMap out;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonValue v = it.value();
        if (!v.isDouble())
            return {};
        // toInteger returns this marker when the number is not a whole one that fits 64 bits; the
        // fallback then cuts off the fraction, so 1712.9 becomes 1712.
        constexpr qint64 kNone = std::numeric_limits<qint64>::min();
        qint64 n = v.toInteger(kNone);
        if (n == kNone) {
            const double d = v.toDouble();
            // The bound lies just under 2^63 (about 9.22e18), since converting a larger double
            // would be undefined. Such a value becomes 0 and its term stays in the map.
            n = std::isfinite(d) && std::fabs(d) < 9.2e18 ? qint64(std::trunc(d)) : 0;
        }
        out[it.key()] = n;
    }
    return out;
}

void saveTimes(Defaults& settings, const QString& key, const TimeMap& times) { settings.set(key, timesText(times)); }

void saveAll(Defaults& settings, const QStringList& manual, const QStringList& learned, const TimeMap& times,
             const TimeMap& deleted)
{
    settings.setMany({{kManualKey, listText(manual)},
                      {kTermsKey, listText(learned)},
                      {kTimesKey, timesText(times)},
                      {kDeletedKey, timesText(deleted)}});
}

// Manual terms come first, so a term in both lists keeps its manual place, and learned terms are
// the first to go when headerValue reaches its limit.
QStringList allTerms(const Defaults& settings)
{
    QStringList out;
    for (const QString& t : loadList(settings, kManualKey) + loadList(settings, kTermsKey))
        if (!out.contains(t))
            out << t;
    return out;
}

bool hasForbiddenCharacter(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        if ((c >= 0x300C && c <= 0x300F) || c == U'"' || c == U'\\')
            return true;
    }
    return WordSync::hasControlCharacter(text);
}

// Kana and Hangul lie outside both ranges, so a term written only in them does not count.
bool containsCJK(const QString& text)
{
    for (char32_t c : text.toUcs4())
        if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
            return true;
    return false;
}

// A term may hold several parts joined by kArrow, and each needs something other than blanks: an
// arrow at either end leaves an empty part and is refused.
bool isValid(const QString& term)
{
    if (term.isEmpty())
        return false;
    for (const QString& part : term.split(WordSync::kArrow)) {
        if (trimBlanks(part).isEmpty())
            return false;
        // Counts code points, not UTF-16 units, so an emoji beyond U+FFFF counts as one. Blanks
        // around the arrow count too.
        if (part.toUcs4().size() > kMaxScalarsPerPart)
            return false;
    }
    return !hasForbiddenCharacter(term);
}

bool add(Defaults& settings, const QString& typed)
{
    QString term = typed.trimmed();
    // Done before validation and storing, so that "a->b" and the form with a full-width sign
    // become one text and are recognised as the same term.
    term.replace(QLatin1String("->"), QString(WordSync::kArrow));
    term.replace(QChar(0xFF1E), WordSync::kArrow);
    if (!isValid(term))
        return false;
    // An existing term moves to the front instead of appearing twice: adding y to [x, y] gives [y,
    // x].
    saveList(settings, kManualKey, QStringList{term} + without(loadList(settings, kManualKey), term));
    saveList(settings, kTermsKey, without(loadList(settings, kTermsKey), term));
    markAdded(settings, {term});
    return true;
}

// Matches the exact text, without the rewriting add does, and records a deletion even if neither
// list held the term.
void remove(Defaults& settings, const QString& term)
{
    saveList(settings, kTermsKey, without(loadList(settings, kTermsKey), term));
    saveList(settings, kManualKey, without(loadList(settings, kManualKey), term));
    markDeleted(settings, {term});
}

// Erases the deletion time as it sets the added one; markDeleted does the reverse, so neither
// leaves a term in both maps.
void markAdded(Defaults& settings, const QStringList& terms)
{
    const qint64 now = nowMs();
    TimeMap times = loadTimes(settings, kTimesKey);
    TimeMap deleted = loadTimes(settings, kDeletedKey);
    for (const QString& t : terms) {
        times[t] = now;
        deleted.erase(t);
    }
    saveTimes(settings, kTimesKey, times);
    saveTimes(settings, kDeletedKey, deleted);
}

void markDeleted(Defaults& settings, const QStringList& terms)
{
    const qint64 now = nowMs();
    TimeMap times = loadTimes(settings, kTimesKey);
    TimeMap deleted = loadTimes(settings, kDeletedKey);
    for (const QString& t : terms) {
        times.erase(t);
        deleted[t] = now;
    }
    deleted = pruneDeleted(deleted, now);
    saveTimes(settings, kTimesKey, times);
    saveTimes(settings, kDeletedKey, deleted);
}

// A deletion exactly at the age limit stays: with a life of 1000 and now at 5000, 4000 is kept and
// 3999 dropped.
TimeMap pruneDeleted(const TimeMap& deleted, qint64 now)
{
    TimeMap out;
    for (const auto& [k, v] : deleted)
        if (v >= now - WordSync::kTombstoneLifeMs)
            out.emplace(k, v);
    return out;
}

std::optional<QString> headerValue(const Defaults& settings, const QString& script)
{
    QJsonArray a;
    for (const QString& t : allTerms(settings)) {
        if (script == QLatin1String("en") && containsCJK(t))
            continue;
        a.append(t);
        // Checked after the append, so skipped terms do not use up the limit.
        if (a.size() == kMaxHeaderTerms)
            break;
    }
    if (a.isEmpty())
        return std::nullopt;
    const QByteArray json = QJsonDocument(a).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    const QString b64 = QString::fromLatin1(json.toBase64());
    // Base64 turns 300 bytes of JSON into 400 characters. A value over the limit is given up
    // whole, since a cut one would no longer decode to valid JSON.
    if (b64.size() > kMaxHeaderLength)
        return std::nullopt;
    return b64;
}

}
