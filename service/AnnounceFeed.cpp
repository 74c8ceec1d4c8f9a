/*
 * Fetches the announcement feed and turns its JSON into AnnounceData, then picks texts by
 * language. A reply passes through fetch, which checks status, size and syntax, and then parse,
 * which gives list entries to parseItem and the update object to parseUpdate. Those two rest on
 * small value rules that answer with nothing for a missing or unusable value. A bad entry or field
 * is therefore dropped alone and the rest of the reply survives. The lookups at the end walk the
 * suffix order of languageSuffixes until they find a non-empty text.
 */
#include "service/AnnounceFeed.h"

#include "common/MicLog.h"
#include "cloud/CloudClient.h"
#include "platform/http/Http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace AnnounceFeed {

namespace {

// The space category includes the no-break and ideographic spaces but not the line and paragraph
// separators, so trimming with this test leaves line breaks in place.
bool isSpaceOrTab(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// 2^63: doubles at or beyond it do not fit a signed 64-bit integer.
constexpr double kInt64Bound = 9223372036854775808.0;

// Converting a double outside the 64-bit range is undefined behaviour, so the range is tested
// before the cast. The cast cuts off a fraction; callers pass values that are whole already.
std::optional<qint64> wholeDouble(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= kInt64Bound)
        return std::nullopt;
    return qint64(v);
}

// Created on first use and kept for the life of the process. With the process locale instead, a
// decimal comma setting would make strtod stop at the point in "1.5".
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString trimSpacesAndTabs(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isSpaceOrTab(text.at(b)))
        ++b;
    while (e > b && isSpaceOrTab(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

// The whole text must be consumed: "12abc" stops after two of five bytes and is refused. Exponents
// count, so "1e3" gives 1000, while "inf", "nan" and an overflowing "1e999" parse but fail the
// finite test.
std::optional<double> parseFiniteNumber(const QString& text) {
    const QByteArray bytes = trimSpacesAndTabs(text).toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    // strtod would skip leading white space (line breaks included): the literal must start at once.
    const unsigned char first = static_cast<unsigned char>(bytes.at(0));
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double v = strtod_l(begin, &end, cLocale());
    // A NUL inside the text stops the parse early and fails the length check.
    if (end != begin + bytes.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// JSON numbers and strings follow different rules. The number 12.0 gives 12 and 12.5 gives
// nothing; the string " +12 " gives 12, but "12.0" gives nothing because the point is not a digit.
std::optional<qint64> number(const QJsonValue& value) {
    if (value.isDouble()) {
        const double v = value.toDouble();
        if (!std::isfinite(v) || std::round(v) != v || std::fabs(v) >= 1e12)
            return std::nullopt;
        return qint64(v);
    }
    if (!value.isString())
        return std::nullopt;
    const QString s = trimSpacesAndTabs(value.toString());
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
        negative = s.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i == s.size())
        return std::nullopt;
    // Accumulated as a negative number, so the most negative 64-bit value fits too.
    qint64 acc = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int d = int(c - u'0');
        // Tests before multiplying, since signed overflow is undefined. The division rounds toward
        // zero, which makes the limit exact: with acc at -922337203685477580 a next digit 8
        // reaches the minimum and passes, while 9 is refused.
        if (acc < (std::numeric_limits<qint64>::min() + d) / 10)
            return std::nullopt;
        acc = acc * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so "9223372036854775808" is refused although
        // the same digits after a minus sign are accepted.
        if (acc == std::numeric_limits<qint64>::min())
            return std::nullopt;
        return -acc;
    }
    return acc;
}

std::optional<double> finiteNumber(const QJsonValue& value) {
    if (value.isDouble()) {
        const double v = value.toDouble();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (value.isString())
        return parseFiniteNumber(value.toString());
    return std::nullopt;
}

// Unlike trimSpacesAndTabs this also strips line breaks at the ends. A blank string counts as
// missing, which lets callers fall back to another key.
std::optional<QString> trimmedText(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString t = value.toString().trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

bool isHTTPSURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty();
}

// Order is priority: the first suffix with a usable text wins, and the empty suffix (the plain
// key) comes last. "ja" gives "_ja", "_en", "". Non-empty suffixes must start with an underscore,
// because notesFor strips it to get the language code.
QStringList languageSuffixes(const QString& language) {
    if (language == QLatin1String("zh") || language == QLatin1String("zh-Hant") || language.isEmpty())
        return {QString()};
    if (language == QLatin1String("zh-Hans"))
        return {QStringLiteral("_zh-Hans"), QString()};
    if (language == QLatin1String("en"))
        return {QStringLiteral("_en"), QString()};
    if (language == QLatin1String("pt"))
        return {QStringLiteral("_pt"), QStringLiteral("_pt-BR"), QStringLiteral("_pt_BR"), QStringLiteral("_en"), QString()};
    return {QLatin1Char('_') + language, QStringLiteral("_en"), QString()};
}

// An item needs a usable id and at least one non-blank text, or it is dropped. The id may be a
// string, kept as text so that "007" stays "007", or a number, where 7.9 becomes "7".
std::optional<AnnounceItem> parseItem(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    AnnounceItem item;
    if (auto id = trimmedText(o.value(QStringLiteral("id")))) {
        item.id = *id;
    } else if (auto n = finiteNumber(o.value(QStringLiteral("id")))) {
        // The whole part; beyond 64 bits the item has no usable id and is dropped.
        const auto whole = wholeDouble(std::trunc(*n));
        if (!whole)
            return std::nullopt;
        item.id = QString::number(*whole);
    } else {
        return std::nullopt;
    }
    bool anyText = false;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString& key = it.key();
        // A prefix match, so language variants such as "title_en" are collected without a list of
        // languages. Blank texts are stored too, and AnnounceItem::text skips them when it looks
        // for a fallback.
        if (!(key.startsWith(QLatin1String("title")) || key.startsWith(QLatin1String("body"))) || !it.value().isString())
            continue;
        const QString text = it.value().toString();
        item.raw.insert(key, text);
        anyText = anyText || !text.trimmed().isEmpty();
    }
    if (!anyText)
        return std::nullopt;
    const QJsonValue platforms = o.value(QStringLiteral("platforms"));
    // Anything but an array leaves the field absent. Entries that are not strings are skipped, so
    // [3] becomes an empty list, which the model reads as every platform, just like an absent one.
    if (platforms.isArray()) {
        QStringList list;
        for (const QJsonValue& p : platforms.toArray())
            if (p.isString())
                list << p.toString();
        item.platforms = list;
    }
    item.type = trimmedText(o.value(QStringLiteral("type")));
    item.date = trimmedText(o.value(QStringLiteral("date")));
    return item;
}

namespace {

// An array gives one line per string element, and a break inside an element stays there. A single
// string is split at line breaks. In both forms blank lines are dropped, so an array can be usable
// and still give no lines.
QStringList noteLines(const QJsonValue& v, bool* usable) {
    QStringList lines;
    *usable = false;
    if (v.isArray()) {
        *usable = true;
        for (const QJsonValue& e : v.toArray()) {
            if (!e.isString())
                continue;
            const QString t = e.toString().trimmed();
            if (!t.isEmpty())
                lines << t;
        }
    } else if (v.isString()) {
        const QString t = v.toString().trimmed();
        if (t.isEmpty())
            return lines;
        *usable = true;
        QString piece;
        auto flush = [&] {
            const QString p = trimSpacesAndTabs(piece);
            if (!p.isEmpty())
                lines << p;
            piece.clear();
        };
        for (qsizetype i = 0; i < t.size(); ++i) {
            const QChar c = t.at(i);
            if (isLineBreak(c)) {
                flush();  // CR LF gives an empty piece between the two, which is dropped
                continue;
            }
            piece += c;
        }
        // The last piece has no break after it; without this call "A\nB" would lose "B".
        flush();
    }
    return lines;
}

// A string is taken as it is, so "1.10" keeps its zero. A number is written without a fraction
// when it is whole (2.0 gives "2"), otherwise in the shortest form that reads back to the same
// value (2.5 gives "2.5").
std::optional<QString> nameFrom(const QJsonValue& v) {
    if (auto t = trimmedText(v))
        return t;
    const auto n = finiteNumber(v);
    if (!n)
        return std::nullopt;
    if (std::trunc(*n) == *n) {
        if (const auto whole = wholeDouble(*n))
            return QString::number(*whole);
    }
    return QString::number(*n, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

std::optional<AnnounceUpdate> parseUpdate(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    std::optional<qint64> build = number(o.value(QStringLiteral("build")));
    // The second key is a fallback for a missing or unreadable first one only. A readable build of
    // 0 is not replaced: it fails the test below and the whole offer is dropped.
    if (!build)
        build = number(o.value(QStringLiteral("version_code")));
    if (!build || *build < 1)
        return std::nullopt;
    AnnounceUpdate u;
    u.build = double(*build);
    // The first key that gives a name wins. With neither, the offer stands with an empty name and
    // the model shows the update manager's version.
    for (const char* key : {"version_name", "version"}) {
        if (auto name = nameFrom(o.value(QLatin1String(key)))) {
            u.name = *name;
            break;
        }
    }
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString& key = it.key();
        QString code;
        if (key == QLatin1String("notes"))
            code = QString();
        else if (key.startsWith(QLatin1String("notes_")))
            code = key.mid(6);
        else
            continue;
        bool usable = false;
        const QStringList lines = noteLines(it.value(), &usable);
        if (usable && !lines.isEmpty())
            u.notes.insert(code, lines);
    }
    return u;
}

std::optional<AnnounceData> parse(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    AnnounceData d;
    const QJsonValue list = o.value(QStringLiteral("announcements"));
    if (list.isArray()) {
        d.hasAnnouncements = true;
        for (const QJsonValue& e : list.toArray())
            if (auto item = parseItem(e))
                d.items.push_back(std::move(*item));
    }
    d.platform = trimmedText(o.value(QStringLiteral("platform")));
    // The comparison is exact, case included. Without this name the update offer and the minimum
    // are ignored, while announcements and the download page are still read.
    if (d.platform && *d.platform == QLatin1String("mac")) {
        d.update = parseUpdate(o.value(QStringLiteral("update_mac")));
        const QString minKey = QStringLiteral("min_version_code_mac");
        if (o.contains(minKey)) {
            // Set even when the value is unusable. The minimum then becomes 0, and the model
            // overwrites its stored one, which lifts the block; an absent key leaves the stored
            // one alone.
            d.hasMinKey = true;
            const auto n = number(o.value(minKey));
            d.minBuild = n && *n > 0 ? double(*n) : 0;
        }
    }
    if (auto url = trimmedText(o.value(QStringLiteral("mac_download_url"))); url && isHTTPSURL(*url))
        d.downloadURL = *url;
    return d;
}

std::optional<AnnounceData> parseBody(const QByteArray& body) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return parse(doc.object());
}

// The source only borrows the session, so the client must outlive every fetch made with it.
Source serviceSource(CloudClient& client) {
    Source s;
    s.session = &client.session();
    s.apiBase = client.apiBase();
    s.deviceId = client.deviceId();
    s.log = [](const QString& line) { MicLog::write(line); };
    return s;
}


std::optional<Fetched> fetch(const Source& source, std::stop_token stop) {
    const auto log = [&source](const QString& line) {
        if (source.log)
            source.log(line);
    };
    const QUrl url(source.apiBase + kPath, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !source.session)
        return std::nullopt;
    Http::Request req;
    req.method = "GET";
    req.url = url;
    req.timeout = kTimeout;
    req.header("X-Device-Id", source.deviceId.toLatin1());
    // Anything longer than the limit is unusable anyway: stop reading it there.
    req.maxResponseBytes = kMaxBodyBytes;
    const QString unusable = QStringLiteral("公告：更新失敗（回應不可用）");
    const Result<Http::Response> r = source.session->send(req, stop);
    if (!r.ok()) {
        // The size limit surfaces as a transport error, but it is logged as an unusable reply,
        // like the other bodies that cannot be used.
        if (r.error().is(ErrorDomain::url, Http::Code::dataLengthExceedsMaximum)) {
            log(unusable);
            return std::nullopt;
        }
        log(QStringLiteral("公告：更新失敗（") + r.error().domain + QLatin1Char(' ') + QString::number(r.error().code) +
            QStringLiteral("）"));
        return std::nullopt;
    }
    const Http::Response& resp = r.value();
    if (resp.status != 200 || resp.body.size() >= kMaxBodyBytes) {
        log(unusable);
        return std::nullopt;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(resp.body, &err);
    std::optional<AnnounceData> data;
    // An object without any known key still parses, so "{}" counts as a successful fetch.
    if (err.error == QJsonParseError::NoError && doc.isObject())
        data = parse(doc.object());
    if (!data) {
        log(unusable);
        return std::nullopt;
    }
    return Fetched{resp.body, std::move(*data)};
}

}  // namespace AnnounceFeed

QString AnnounceItem::text(const QMap<QString, QString>& raw, const QString& key, const QString& language) {
    for (const QString& suffix : AnnounceFeed::languageSuffixes(language)) {
        const QString t = raw.value(key + suffix).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

QStringList AnnounceUpdate::notesFor(const QMap<QString, QStringList>& notes, const QString& language) {
    for (const QString& suffix : AnnounceFeed::languageSuffixes(language)) {
        // The notes map is keyed without the underscore: "_pt-BR" looks up "pt-BR", and the empty
        // suffix looks up the plain notes.
        const QString code = suffix.startsWith(QLatin1Char('_')) ? suffix.mid(1) : suffix;
        const auto it = notes.constFind(code);
        if (it != notes.constEnd() && !it->isEmpty())
            return *it;
    }
    return {};
}
