/*
 * Converts vocabulary snapshots between JSON text, in-memory maps and the local store's lists and
 * line text, and merges two of them. local() and decode() build the snapshots that merge() takes,
 * and encode() and apply() turn a result into JSON or back into the store's shape. merge() looks
 * keys up as they stand, so both sides must already hold keys passed through normalizeKey(), as
 * local() and decode() ensure. The writers sort by time with the key or its parts as tie-break, so
 * equal snapshots give equal text.
 */
#include "logic/WordSync.h"
#include "platform/foundation/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace WordSync {

namespace {

// Maps a UTF-16 code unit so that comparing mapped units gives code point order: surrogates
// (supplementary planes) must sort after U+E000…U+FFFF.
inline int orderUnit(char16_t u)
{
    // The two ranges swap places without overlapping: 0xD800 becomes 0xF800, while 0xE000 becomes
    // 0xD800 and 0xFFFF becomes 0xF7FF.
    if (u >= 0xD800 && u <= 0xDFFF)
        return int(u) + 0x2000;
    if (u >= 0xE000)
        return int(u) - 0x800;
    return int(u);
}

// A JSON number as a 64-bit integer, a fraction truncated; nothing for any other JSON value.
std::optional<qint64> jsonInt(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    // The smallest 64-bit value doubles as the mark for "not an exact integer". A number that
    // really has this value takes the path through double below and still comes out as the
    // minimum.
    const qint64 exact = v.toInteger(kNone);
    if (exact != kNone)
        return exact;
    const double d = v.toDouble();
    if (std::isnan(d))
        return std::nullopt;
    // The bound is 2^63, one more than the largest qint64. Converting a double outside the range
    // is undefined behaviour, so values there are pinned to the limits before the cast.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(d));
}

// Clamps while the value is still 64 bits wide, so a huge count cannot wrap in the narrowing:
// 4294967297 with a limit of 50 gives 50, not 1.
int clampInt(qint64 v, int lo, int hi)
{
    return int(std::clamp<qint64>(v, lo, hi));
}

std::optional<QString> nonEmptyString(const QJsonValue& v)
{
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

// A missing src, one that is not a string and an unknown word are all read as "learned", so a Term
// from decode() holds one of the two known values.
QString srcOf(const QJsonObject& o)
{
    const QJsonValue s = o.value(QLatin1String("src"));
    return (s.isString() && s.toString() == kManual) ? kManual : kLearned;
}

// An array of which every element is an object (or every element an array); otherwise nothing,
// and the whole key is ignored.
std::optional<QJsonArray> arrayOfObjects(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    for (const QJsonValue& e : a)
        if (!e.isObject())
            return std::nullopt;
    return a;
}
std::optional<QJsonArray> arrayOfArrays(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    const QJsonArray a = v.toArray();
    for (const QJsonValue& e : a)
        if (!e.isArray())
            return std::nullopt;
    return a;
}

// Composes the key before the lookup, so two spellings of one term in the same text compete for
// one entry and the larger time wins.
void putTerm(Map<Term>& terms, const QString& rawKey, const Term& t)
{
    const QString key = normalizeKey(rawKey);
    auto it = terms.find(key);
    if (it == terms.end())
        terms.emplace(key, t);
    else if (it->second.ts < t.ts)  // equal times keep the first read
        it->second = t;
}

// ---- compact JSON writer ----

void writeString(QString& out, const QString& s, bool escapeSlash)
{
    Text::appendJsonString(out, s, escapeSlash);
}

void writeStr(QString& out, const QString& s) { writeString(out, s, true); }
void writeNum(QString& out, qint64 n) { out += QString::number(n); }

// The map iterates in key order, so entries are copied into a vector to be ordered by something
// else. The map itself is left unchanged.
template <class T, class Less>
std::vector<std::pair<QString, T>> sortedEntries(const Map<T>& m, Less less)
{
    std::vector<std::pair<QString, T>> v(m.begin(), m.end());
    std::stable_sort(v.begin(), v.end(), less);
    return v;
}

// Newest first, then key ascending: the order of terms, words, tombstones and the caps.
template <class T, class TsOf>
auto newestThenKey(TsOf tsOf)
{
    // Keys in a map are unique, so the key comparison settles all ties in time and the order is
    // total. The caps depend on this to keep the same entries for the same content.
    return [tsOf](const std::pair<QString, T>& a, const std::pair<QString, T>& b) {
        const qint64 ta = tsOf(a.second), tb = tsOf(b.second);
        if (ta != tb)
            return ta > tb;
        return compareKeys(a.first, b.first) < 0;
    };
}

// Writes *out on success and leaves it alone otherwise. The characters are checked by hand because
// toLongLong() would also accept white space around the number. A lone sign is refused.
bool parseInteger(const QString& s, qint64* out)
{
    // Decimal digits with an optional sign, nothing else.
    if (s.isEmpty())
        return false;
    int i = 0;
    if (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-'))
        i = 1;
    if (i >= s.size())
        return false;
    for (int j = i; j < s.size(); ++j)
        if (s[j] < QLatin1Char('0') || s[j] > QLatin1Char('9'))
            return false;
    // A string of digits can still be too large for 64 bits. toLongLong() reports that through ok,
    // and the field is refused rather than clamped.
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    if (!ok)
        return false;
    *out = v;
    return true;
}

}  // namespace

// The built-in QString comparison goes by plain UTF-16 units and would put supplementary
// characters before U+E000, so the maps get this order instead.
bool ScalarLess::operator()(const QString& a, const QString& b) const { return compareKeys(a, b) < 0; }

int compareKeys(const QString& a, const QString& b)
{
    // The first differing unit decides, so surrogate pairs need no decoding. When one text is the
    // start of the other, the shorter sorts first: "ab" before "abc".
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y)
            return orderUnit(x) < orderUnit(y) ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// For example, "e" followed by U+0301 becomes the single U+00E9. Code that inserts into or
// searches a Map with raw text has to go through here first, or one text can end up under two
// keys.
QString normalizeKey(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

int characterCount(const QString& text)
{
    return Text::characterCount(text);
}

Snapshot empty() { return Snapshot{}; }

// Works on whole code points, so an ideograph from the supplementary planes counts as one value
// and not as two surrogates. Empty text gives false, which is why decode() tests for empty strings
// separately.
bool hasNonCJK(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        const bool cjk = (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
        if (!cjk)
            return true;
    }
    return false;
}

// The format category includes invisible characters such as the zero width joiner U+200D, so an
// emoji sequence joined with it is refused too.
bool hasControlCharacter(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            return true;
    }
    return false;
}

// Each top-level key is read independently: a missing or malformed one leaves its part of the
// snapshot empty, and a bad entry in a well-formed array is skipped without losing its neighbours.
// Nothing is capped, expired or checked for control characters here; merge() does that.
std::optional<Snapshot> decode(const QString& text)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    Snapshot s;

    if (auto terms = arrayOfObjects(root.value(QLatin1String("terms")))) {
        for (const QJsonValue& e : *terms) {
            const QJsonObject o = e.toObject();
            const auto t = nonEmptyString(o.value(QLatin1String("t")));
            const auto ts = jsonInt(o.value(QLatin1String("ts")));
            if (!t || !ts)
                continue;
            putTerm(s.terms, *t, Term{srcOf(o), *ts});
        }
    }
    if (auto fixes = arrayOfObjects(root.value(QLatin1String("fixes")))) {
        for (const QJsonValue& e : *fixes) {
            const QJsonObject o = e.toObject();
            const auto from = nonEmptyString(o.value(QLatin1String("from")));
            const auto to = nonEmptyString(o.value(QLatin1String("to")));
            const auto ts = jsonInt(o.value(QLatin1String("ts")));
            if (!from || !to || !ts)
                continue;
            // A fix lives in the same map as the terms, under "from→to", so the tombstones, the
            // time rules and the cap of merge() apply to it unchanged. encode() splits the key
            // again at the arrow.
            putTerm(s.terms, *from + kArrow + *to, Term{srcOf(o), *ts});
        }
    }

    const QJsonValue picksV = root.value(QLatin1String("picks"));
    if (picksV.isObject()) {
        const QJsonObject picks = picksV.toObject();
        if (auto w = arrayOfArrays(picks.value(QLatin1String("W")))) {
            for (const QJsonValue& e : *w) {
                const QJsonArray a = e.toArray();
                // A longer row is accepted and its extra elements are ignored.
                if (a.size() < 3)
                    continue;
                const auto word = nonEmptyString(a[0]);
                const auto count = jsonInt(a[1]);
                const auto ts = jsonInt(a[2]);
                if (!word || !count || !ts)
                    continue;
                // Repeated words are folded to the larger count and the larger time, whatever
                // their order. Counts 3 and 60 give 50, and a lone -3 gives 0, because the new
                // entry's 0 takes part in the maximum.
                Word& entry = s.words[normalizeKey(*word)];  // a new entry starts at (0, 0)
                entry.count = clampInt(std::max<qint64>(*count, entry.count), 0, 50);
                entry.ts = std::max(*ts, entry.ts);
            }
        }
        if (auto p = arrayOfArrays(picks.value(QLatin1String("P")))) {
            for (const QJsonValue& e : *p) {
                const QJsonArray a = e.toArray();
                if (a.size() < 3)
                    continue;
                const auto code = nonEmptyString(a[0]);
                const auto txt = nonEmptyString(a[1]);
                const auto ts = jsonInt(a[2]);
                if (!code || !txt || !ts)
                    continue;
                const QString key = normalizeKey(*code + kFieldSep + *txt);
                // The newest row wins and equal times keep the first read. Only the key is
                // composed; the stored code and text stay as they were read.
                auto it = s.phrases.find(key);
                if (it == s.phrases.end() || it->second.ts < *ts)
                    s.phrases[key] = Phrase{*code, *txt, *ts};
            }
        }
    }

    // Just recorded here. Pairs that are not newer than this time stay in the decoded snapshot
    // until merge() drops them.
    if (auto pc = jsonInt(root.value(QLatin1String("pairsClear"))))
        s.pairsClear = *pc;

    if (auto pairs = arrayOfArrays(root.value(QLatin1String("pairs")))) {
        for (const QJsonValue& e : *pairs) {
            const QJsonArray a = e.toArray();
            if (a.size() < 4 || !a[0].isString() || !a[1].isString())
                continue;
            const QString first = a[0].toString(), second = a[1].toString();
            const int la = characterCount(first), lb = characterCount(second);
            // At least one side must have two or more characters and neither may exceed eight:
            // lengths 1 and 2 pass, 1 and 1 or 2 and 9 do not. Length 0 gets past these two tests
            // and is caught by the next one.
            if (la == 1 && lb == 1)
                continue;
            if (la >= 9 || lb >= 9)
                continue;
            if (first.isEmpty() || second.isEmpty() || hasNonCJK(first) || hasNonCJK(second))
                continue;
            const auto n = jsonInt(a[2]);
            const auto ts = jsonInt(a[3]);
            // A count below 1 voids the row, while one above 30 is kept and lowered to 30.
            if (!n || *n < 1 || !ts)
                continue;
            PairItem& entry = s.pairs[normalizeKey(first + kFieldSep + second)];
            entry.n = clampInt(std::max<qint64>(*n, entry.n), 0, 30);
            entry.ts = std::max(*ts, entry.ts);
        }
    }

    if (auto del = arrayOfObjects(root.value(QLatin1String("del")))) {
        for (const QJsonValue& e : *del) {
            const QJsonObject o = e.toObject();
            const QJsonValue t = o.value(QLatin1String("t"));
            const auto ts = jsonInt(o.value(QLatin1String("ts")));
            if (!t.isString() || !ts)
                continue;
            const QString key = normalizeKey(t.toString());
            // For a term listed twice the latest removal counts, so the order of the rows does not
            // matter.
            auto it = s.del.find(key);
            if (it == s.del.end())
                s.del.emplace(key, *ts);
            else
                it->second = std::max(it->second, *ts);
        }
    }
    return s;
}

QString encode(const Snapshot& s)
{
    // Keys of every object are written in ascending order by hand; all keys here are ASCII.
    QString terms, fixes;
    bool firstTerm = true, firstFix = true;
    // One pass over the sorted entries fills both arrays, so terms and fixes each come out newest
    // first.
    for (const auto& [key, t] : sortedEntries(s.terms, newestThenKey<Term>([](const Term& t) { return t.ts; }))) {
        const QString src = t.src == kManual ? kManual : kLearned;
        // The arrow in the key is what marks a fix. For "a→b" the index is 1, so left(1) gives "a"
        // and mid(2) gives "b".
        const qsizetype arrow = key.indexOf(kArrow);
        if (arrow >= 0) {
            fixes += firstFix ? QString() : QStringLiteral(",");
            firstFix = false;
            fixes += QLatin1String("{\"from\":");
            writeStr(fixes, key.left(arrow));
            fixes += QLatin1String(",\"src\":");
            writeStr(fixes, src);
            fixes += QLatin1String(",\"to\":");
            writeStr(fixes, key.mid(arrow + 1));
            fixes += QLatin1String(",\"ts\":");
            writeNum(fixes, t.ts);
            fixes += QLatin1Char('}');
        } else {
            terms += firstTerm ? QString() : QStringLiteral(",");
            firstTerm = false;
            terms += QLatin1String("{\"src\":");
            writeStr(terms, src);
            terms += QLatin1String(",\"t\":");
            writeStr(terms, key);
            terms += QLatin1String(",\"ts\":");
            writeNum(terms, t.ts);
            terms += QLatin1Char('}');
        }
    }

    QString w;
    for (const auto& [word, v] : sortedEntries(s.words, newestThenKey<Word>([](const Word& x) { return x.ts; }))) {
        if (!w.isEmpty())
            w += QLatin1Char(',');
        w += QLatin1Char('[');
        writeStr(w, word);
        w += QLatin1Char(',');
        writeNum(w, v.count);
        w += QLatin1Char(',');
        writeNum(w, v.ts);
        w += QLatin1Char(']');
    }

    // The rows are written from the stored code and text, not from the map key, so ties in time
    // are also settled by those two fields.
    std::vector<Phrase> phrases;
    for (const auto& kv : s.phrases)
        phrases.push_back(kv.second);
    std::stable_sort(phrases.begin(), phrases.end(), [](const Phrase& a, const Phrase& b) {
        if (a.ts != b.ts)
            return a.ts > b.ts;
        if (const int c = compareKeys(a.code, b.code))
            return c < 0;
        return compareKeys(a.text, b.text) < 0;
    });
    QString p;
    for (const Phrase& ph : phrases) {
        if (!p.isEmpty())
            p += QLatin1Char(',');
        p += QLatin1Char('[');
        writeStr(p, ph.code);
        p += QLatin1Char(',');
        writeStr(p, ph.text);
        p += QLatin1Char(',');
        writeNum(p, ph.ts);
        p += QLatin1Char(']');
    }

    QString del;
    for (const auto& [t, ts] : sortedEntries(s.del, newestThenKey<qint64>([](qint64 x) { return x; }))) {
        if (!del.isEmpty())
            del += QLatin1Char(',');
        del += QLatin1String("{\"t\":");
        writeStr(del, t);
        del += QLatin1String(",\"ts\":");
        writeNum(del, ts);
        del += QLatin1Char('}');
    }

    // Equal times put the larger key first, the reverse of the other lists. merge() breaks its
    // last tie the same way when it trims pairs.
    auto pairOrder = [](const std::pair<QString, PairItem>& a, const std::pair<QString, PairItem>& b) {
        if (a.second.ts != b.second.ts)
            return a.second.ts > b.second.ts;
        return compareKeys(a.first, b.first) > 0;
    };
    QString pairs;
    for (const auto& [key, item] : sortedEntries(s.pairs, pairOrder)) {
        // The key is the sole place where the two texts are stored. One that does not split into
        // exactly two parts cannot be written as a row and is left out.
        const QStringList parts = key.split(kFieldSep);
        if (parts.size() != 2)
            continue;
        if (!pairs.isEmpty())
            pairs += QLatin1Char(',');
        pairs += QLatin1Char('[');
        writeStr(pairs, parts[0]);
        pairs += QLatin1Char(',');
        writeStr(pairs, parts[1]);
        pairs += QLatin1Char(',');
        writeNum(pairs, item.n);
        pairs += QLatin1Char(',');
        writeNum(pairs, item.ts);
        pairs += QLatin1Char(']');
    }

    // Pairs and pairsClear are left out when there is nothing to say, whereas the other arrays are
    // written even when empty. An empty snapshot gives
    // {"del":[],"fixes":[],"picks":{"P":[],"W":[]},"terms":[],"v":1}, and decode() reads the
    // absent keys back as no pairs and 0.
    QString out;
    out += QLatin1String("{\"del\":[") + del + QLatin1String("]");
    out += QLatin1String(",\"fixes\":[") + fixes + QLatin1String("]");
    if (!pairs.isEmpty())
        out += QLatin1String(",\"pairs\":[") + pairs + QLatin1String("]");
    if (s.pairsClear > 0)
        out += QLatin1String(",\"pairsClear\":") + QString::number(s.pairsClear);
    out += QLatin1String(",\"picks\":{\"P\":[") + p + QLatin1String("],\"W\":[") + w + QLatin1String("]}");
    out += QLatin1String(",\"terms\":[") + terms + QLatin1String("]");
    out += QLatin1String(",\"v\":1}");
    return out;
}

// Accepts three line shapes: "W", word, count, time; "P", code, text, time; and three fields that
// record a single use of the middle one at the time in the last. Lines that fit none of them are
// skipped, and absent text gives empty maps.
WordsAndPhrases parseText(const std::optional<QString>& text)
{
    WordsAndPhrases r;
    if (!text)
        return r;
    QString t = *text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r]"));
    for (const QString& line : t.split(lineBreak, Qt::SkipEmptyParts)) {
        const QStringList f = line.split(kFieldSep);
        qint64 a = 0, b = 0;
        if (f.size() == 4 && f[0] == QLatin1String("W") && parseInteger(f[2], &a) && parseInteger(f[3], &b)) {
            Word& w = r.words[normalizeKey(f[1])];
            w.count = clampInt(std::max<qint64>(a, w.count), 0, 50);
            w.ts = std::max(b, w.ts);
        } else if (f.size() == 4 && f[0] == QLatin1String("P") && parseInteger(f[3], &b)) {
            // The last line for a key wins whatever its time, unlike in decode(). exportText()
            // writes the oldest first, so in its order a later line is not an older one.
            r.phrases[normalizeKey(f[1] + kFieldSep + f[2])] = Phrase{f[1], f[2], b};
        } else if (f.size() == 3 && parseInteger(f[2], &b)) {
            // Each three-field line adds one use, and the first field is not examined. Three such
            // lines give a count of 3; after a "W" line with 49, two more stop at 50.
            const QString key = normalizeKey(f[1]);
            auto it = r.words.find(key);
            if (it == r.words.end()) {
                r.words.emplace(key, Word{1, std::max<qint64>(b, 0)});
            } else {
                it->second.count = std::min(it->second.count + 1, 50);
                it->second.ts = std::max(b, it->second.ts);
            }
        }
    }
    return r;
}

QString exportText(const Map<Word>& words, const Map<Phrase>& phrases)
{
    std::vector<std::pair<QString, Word>> ws(words.begin(), words.end());
    // Oldest first, the opposite of encode(). The tie-breaks still run upwards, so equal maps give
    // identical text. Lines are joined without a final line feed, and two empty maps give an empty
    // string.
    std::stable_sort(ws.begin(), ws.end(), [](const auto& a, const auto& b) {
        if (a.second.ts != b.second.ts)
            return a.second.ts < b.second.ts;
        return compareKeys(a.first, b.first) < 0;
    });
    std::vector<Phrase> ps;
    for (const auto& kv : phrases)
        ps.push_back(kv.second);
    std::stable_sort(ps.begin(), ps.end(), [](const Phrase& a, const Phrase& b) {
        if (a.ts != b.ts)
            return a.ts < b.ts;
        if (const int c = compareKeys(a.code, b.code))
            return c < 0;
        return compareKeys(a.text, b.text) < 0;
    });
    QStringList lines;
    for (const auto& [word, w] : ws)
        lines << QStringList{QStringLiteral("W"), word, QString::number(w.count), QString::number(w.ts)}.join(kFieldSep);
    for (const Phrase& p : ps)
        lines << QStringList{QStringLiteral("P"), p.code, p.text, QString::number(p.ts)}.join(kFieldSep);
    return lines.join(QLatin1Char('\n'));
}

// ---- merge ----

LocalSnapshot local(const QStringList& manual, const QStringList& learned, const TimeMap& times,
                    const TimeMap& del, const std::optional<QString>& text, qint64 nowMs)
{
    LocalSnapshot r;
    TimeMap stored;  // the stored times under composed keys
    // emplace() does not overwrite, so if two stored spellings compose to one key, the first in
    // map order supplies the time.
    for (const auto& [k, v] : times)
        stored.emplace(normalizeKey(k), v);

    qint64 i = 0;
    auto take = [&](const QString& raw, const QString& src) {
        if (raw.isEmpty())
            return;
        const QString key = normalizeKey(raw);
        if (r.snapshot.terms.count(key))
            return;
        const auto it = stored.find(key);
        // A term without a stored time gets the current time less its position among the terms
        // taken, so sorting newest first keeps the list order. With nowMs 1000, three untimed
        // terms get 1000, 999 and 998. Skipped empty or repeated terms do not advance the
        // position.
        const qint64 ts = it != stored.end() ? it->second : nowMs - i;
        ++i;
        r.snapshot.terms.emplace(key, Term{src, ts});
        r.times[key] = ts;
    };
    // The manual list goes first because take() ignores a key it already has: a term in both lists
    // becomes manual.
    for (const QString& t : manual)
        take(t, kManual);
    for (const QString& t : learned)
        take(t, kLearned);

    const WordsAndPhrases wp = parseText(text);
    r.snapshot.words = wp.words;
    r.snapshot.phrases = wp.phrases;
    for (const auto& [k, v] : del) {
        auto [it, inserted] = r.snapshot.del.emplace(normalizeKey(k), v);
        if (!inserted)
            it->second = std::max(it->second, v);
    }
    return r;
}

// Starts each map from the local side and folds the remote one in. Tombstones must come first
// because the term filter reads them, and pairsClear must be settled before the pairs are
// filtered.
Snapshot merge(const Snapshot& local, const Snapshot& remote, qint64 nowMs)
{
    Snapshot m;

    m.del = local.del;
    for (const auto& [k, ts] : remote.del) {
        auto [it, inserted] = m.del.emplace(k, ts);
        if (!inserted)
            it->second = std::max(it->second, ts);
    }
    // Expiry comes before the term filter, so a removal older than 30 days no longer deletes
    // anything. One exactly 30 days old still counts.
    const qint64 oldest = nowMs - kTombstoneLifeMs;
    std::erase_if(m.del, [&](const auto& kv) { return kv.second < oldest; });

    m.terms = local.terms;
    for (const auto& [k, rt] : remote.terms) {
        if (hasControlCharacter(k))
            continue;
        auto it = m.terms.find(k);
        if (it == m.terms.end()) {
            m.terms.emplace(k, rt);
        } else if (rt.ts > it->second.ts) {
            it->second = rt;
        } else if (rt.ts == it->second.ts && it->second.src != kManual) {
            it->second = rt;  // "manual" wins a tie from either side
        }
    }
    // The removal must be strictly later than the term: a removal at 100 drops a term from 99 but
    // not one from 100. A term added again after its removal therefore survives.
    std::erase_if(m.terms, [&](const auto& kv) {
        const auto d = m.del.find(kv.first);
        return d != m.del.end() && d->second > kv.second.ts;
    });
    // Capping follows the filter so that removed terms do not take up places among the 200.
    m.terms = capTerms(m.terms, kMaxTerms);

    m.words = local.words;
    for (const auto& [k, rw] : remote.words) {
        if (hasControlCharacter(k))
            continue;  // a line break would split it into another word in the word lines
        auto [it, inserted] = m.words.emplace(k, rw);
        if (!inserted) {
            // Takes the larger count, not the sum, so merging the same snapshot again changes
            // nothing: 3 and 5 give 5, not 8.
            it->second.count = std::max(it->second.count, rw.count);
            it->second.ts = std::max(it->second.ts, rw.ts);
        }
    }
    m.words = capWords(m.words, kMaxWords);

    m.phrases = local.phrases;
    for (const auto& [k, rp] : remote.phrases) {
        // The two fields are tested instead of the key, because the key contains U+0001, itself a
        // control character, and would always be refused.
        if (hasControlCharacter(rp.code) || hasControlCharacter(rp.text))
            continue;
        auto it = m.phrases.find(k);
        if (it == m.phrases.end())
            m.phrases.emplace(k, rp);
        else if (rp.ts > it->second.ts)
            it->second = rp;
    }
    m.phrases = capPhrases(m.phrases, kMaxPhrases);

    m.pairsClear = std::max(local.pairsClear, remote.pairsClear);

    m.pairs = local.pairs;
    for (const auto& [k, rp] : remote.pairs) {
        auto [it, inserted] = m.pairs.emplace(k, rp);
        if (!inserted) {
            it->second.n = std::max(it->second.n, rp.n);
            it->second.ts = std::max(it->second.ts, rp.ts);
        }
    }
    // A pair from the very moment of the clear goes too: with pairsClear 500, time 500 is dropped
    // and 501 stays. With pairsClear 0, this drops pairs whose time is 0 or less.
    std::erase_if(m.pairs, [&](const auto& kv) { return kv.second.ts <= m.pairsClear; });
    // Trimming starts above 600 and goes down to 500, so it does not run again for each new pair:
    // 600 pairs stay untouched, 601 become 500. The highest counts are kept, and time matters only
    // between equal counts.
    if (int(m.pairs.size()) > kPairsHigh) {
        std::vector<std::pair<QString, PairItem>> v(m.pairs.begin(), m.pairs.end());
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            if (a.second.n != b.second.n)
                return a.second.n > b.second.n;
            if (a.second.ts != b.second.ts)
                return a.second.ts > b.second.ts;
            return compareKeys(a.first, b.first) > 0;
        });
        v.resize(kPairsKeep);
        m.pairs = Map<PairItem>(v.begin(), v.end());
    }
    return m;
}

Applied apply(const Map<Term>& terms, const Map<Word>& words, const Map<Phrase>& phrases, const TimeMap& del)
{
    Applied a;
    // Sorting before the split leaves both lists newest first, the order in which local() hands
    // out falling times. Fixes go into the lists as their whole "from→to" key.
    for (const auto& [key, t] : sortedEntries(terms, newestThenKey<Term>([](const Term& t) { return t.ts; }))) {
        (t.src == kManual ? a.manual : a.learned) << key;
        a.times[key] = t.ts;
    }
    a.del = del;
    a.text = exportText(words, phrases);
    return a;
}

namespace {
// A map within the limit is returned as it is; otherwise the newest entries stay, with ties
// settled by key. resize() can only shrink here, since the size exceeds the limit, and a negative
// limit is treated as 0.
template <class T, class TsOf>
Map<T> capMap(const Map<T>& m, int limit, TsOf tsOf)
{
    if (int(m.size()) <= limit)
        return m;
    auto v = sortedEntries(m, newestThenKey<T>(tsOf));
    v.resize(size_t(std::max(limit, 0)));
    return Map<T>(v.begin(), v.end());
}
}

Map<Term> capTerms(const Map<Term>& terms, int limit)
{
    return capMap(terms, limit, [](const Term& t) { return t.ts; });
}
// Time decides, not the count: a word with count 50 is dropped before a newer one with count 1.
Map<Word> capWords(const Map<Word>& words, int limit)
{
    return capMap(words, limit, [](const Word& w) { return w.ts; });
}
Map<Phrase> capPhrases(const Map<Phrase>& phrases, int limit)
{
    return capMap(phrases, limit, [](const Phrase& p) { return p.ts; });
}

}
