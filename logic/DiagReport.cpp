/*
 * Builds the diagnostic report that is sent and the summary rows that describe it. fromFacts
 * checks each fact against a narrow shape, passes both log tails through DiagFilter, adds up the
 * drops and finally applies the size limits. baseJSON then writes the content by hand in a fixed
 * order; its hash is the report id, and jsonWithId appends that id and the time. The id therefore
 * depends on the content but not on clientTs, and changing any serialised field afterwards changes
 * it.
 */
#include "logic/DiagReport.h"

#include "logic/DiagFilter.h"
#include "platform/foundation/Text.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

bool whole(const QString& text, const char* pattern) {
    return QRegularExpression(QLatin1String(pattern)).match(text).hasMatch();
}

void appendList(QString& out, const QStringList& lines) {
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += DiagReport::jsonString(lines[i]);
    }
    out += QLatin1Char(']');
}

constexpr qint64 maxDropped = 1000000;
constexpr int maxLineChars = 300;
// This limit holds for each list separately, so mic and net together may reach 1200 lines;
// maxJsonBytes covers the whole report.
constexpr int maxLines = 600;
constexpr qint64 maxJsonBytes = 100000;

}  // namespace

// Spaces are trimmed at the ends but not allowed inside: " Mac14,2 " gives "Mac14,2", while "Mac
// 14,2" gives the fallback. Emptiness needs its own test because hasDisallowedScalar is false for
// empty text.
QString DiagReport::cleanModel(const std::optional<QString>& value, const QString& fallback) {
    const QString t = value.value_or(QString()).trimmed();
    if (t.isEmpty() || t.size() > 32 || hasDisallowedScalar(t))
        return fallback;
    return t;
}

bool DiagReport::hasDisallowedScalar(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == ',' ||
                        u == '-' || u == '.';
        if (!ok)
            return true;
    }
    return false;
}

// Reads NAME and VERSION_ID from os-release text, and a repeated key takes its last value.
// NAME="Debian GNU/Linux" with VERSION_ID="12" gives "Debian 12". Without a usable name the result
// is empty, even if a version was found.
QString DiagReport::osFromRelease(const QString& osRelease) {
    QString name;
    QString version;
    for (const QString& raw : osRelease.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        QString value = line.mid(eq + 1);
        // Quotes are removed only as a matching pair; the length test keeps a lone quote character
        // from counting as both ends.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) &&
            value.endsWith(value.front()))
            value = value.mid(1, value.size() - 2);
        if (key == QLatin1String("NAME"))
            name = value;
        else if (key == QLatin1String("VERSION_ID"))
            version = value;
    }
    // "Debian GNU/Linux" names the distribution in its first word; a word with a slash is the
    // system family, not the distribution.
    QStringList words;
    for (const QString& w : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (!w.contains(QLatin1Char('/')))
            words << w;
    if (!words.isEmpty() && words.last() == QLatin1String("GNU"))
        words.removeLast();
    QString out = words.join(QLatin1Char(' '));
    if (!out.isEmpty() && !version.isEmpty())
        out += QLatin1Char(' ') + version;
    return out;
}

// The text is kept whole or replaced by "0"; nothing is cut out of it, so 21 characters also give
// "0".
QString DiagReport::cleanVersion(const QString& text) {
    return whole(text, R"(^[0-9A-Za-z.\-_]{1,20}$)") ? text : QStringLiteral("0");
}

QString DiagReport::cleanBuild(const QString& text) {
    return whole(text, "^[0-9]{1,10}$") ? text : QStringLiteral("0");
}

// Collects the first four hex digits in lower case and skips everything between them: "ZX-12g-F9"
// gives "12f9". Fewer than four give an empty code, not a partial one.
QString DiagReport::shortDeviceCode(const QString& code) {
    QString hex;
    for (QChar c : code.toLower()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            hex += c;
        if (hex.size() == 4)
            return hex;
    }
    return QString();
}

DiagReport DiagReport::fromFacts(const Facts& f) {
    DiagReport r;
    r.appVersion = cleanVersion(f.shortVersion);
    r.build = cleanBuild(f.buildVersion);
    // Unlike version and build, which fall back to "0", these facts become empty when they do not
    // fit. A tag such as "zh-Hant-TW" passes the language shape.
    r.model = whole(f.model, "^[0-9A-Za-z .,_-]{1,40}$") ? f.model : QString();
    r.os = whole(f.os, R"(^[0-9A-Za-z .()_-]{1,40}$)") ? f.os : QString();
    r.lang = whole(f.lang, "^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8}){0,3}$") ? f.lang : QString();
    r.deviceCode = shortDeviceCode(f.deviceCode);
    r.clientTs = f.nowMs;

    const DiagFilter::Lines mic = DiagFilter::micLines(f.micTail, micCount);
    const DiagFilter::Lines net = DiagFilter::netLines(f.netTail, netCount);
    r.mic = mic.lines;
    r.net = net.lines;
    r.dropped = qint64(mic.dropped) + net.dropped;
    for (auto it = mic.droppedByClass.cbegin(); it != mic.droppedByClass.cend(); ++it)
        r.droppedByClass[it.key()] += it.value();
    for (auto it = net.droppedByClass.cbegin(); it != net.droppedByClass.cend(); ++it)
        r.droppedByClass[it.key()] += it.value();
    // Has to come after the lists and drop counts are filled, because it removes lines and adds
    // its own drops to those totals.
    r.applyLimits();
    return r;
}

// Keeps the total and the per-class counts in step; ignoring zero avoids classes with nothing in
// them.
void DiagReport::count(const QString& cls, qint64 n) {
    if (n <= 0)
        return;
    dropped += n;
    droppedByClass[cls] += n;
}

void DiagReport::applyLimits() {
    for (QStringList* list : {&mic, &net}) {
        const qsizetype before = list->size();
        list->removeIf([](const QString& l) { return Text::characterCount(l) > maxLineChars; });
        count(QStringLiteral("limit:long_line"), before - list->size());
        if (list->size() > maxLines) {
            // Lines go from the front, so the end of the log survives: of 750 lines the first 150
            // are removed.
            const qsizetype cut = list->size() - maxLines;
            list->remove(0, cut);
            count(QStringLiteral("limit:max_lines"), cut);
        }
    }
    // Serialised once; afterwards the size is only estimated.
    qint64 size = baseJSON().toUtf8().size();
    // The spare 120 bytes cover what jsonWithId appends, 47 for the id and at most 33 for the
    // time, and leave room for a longer drop count.
    while (size + 120 > maxJsonBytes && (!mic.isEmpty() || !net.isEmpty())) {
        // The list with more lines gives up its first one, mic on a tie. The loop condition
        // ensures that this list is not empty.
        QStringList& from = mic.size() >= net.size() ? mic : net;
        // The 3 stands for two quotes and a comma. Escapes are not counted, so a line that needs
        // them frees more than is subtracted and the estimate errs high.
        size -= from.first().toUtf8().size() + 3;
        from.removeFirst();
        count(QStringLiteral("limit:size"), 1);
    }
    // Only the total is capped; the per-class counts may add up to more.
    dropped = std::clamp<qint64>(dropped, 0, maxDropped);
}

QString DiagReport::jsonString(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u == '"')
            out += QLatin1String("\\\"");
        else if (u >= 0x20 && u <= 0x7e)
            out += c;
        else  // UTF-16 units: a scalar above U+FFFF comes out as its surrogate pair
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    out += QLatin1Char('"');
    return out;
}

// These exact bytes are what the id is computed from, so reordering keys or adding a space gives
// the same facts a different id.
QString DiagReport::baseJSON() const {
    QString out;
    out += QLatin1String("{\"v\":1,\"platform\":\"mac\",\"app_version\":") + jsonString(appVersion);
    out += QLatin1String(",\"build\":") + jsonString(build);
    out += QLatin1String(",\"model\":") + jsonString(model);
    out += QLatin1String(",\"os\":") + jsonString(os);
    out += QLatin1String(",\"lang\":") + jsonString(lang);
    out += QLatin1String(",\"device_code\":") + jsonString(deviceCode);
    out += QLatin1String(",\"logs\":{\"mic\":");
    appendList(out, mic);
    out += QLatin1String(",\"net_timing\":");
    appendList(out, net);
    out += QLatin1String("},\"dropped\":") + QString::number(std::clamp<qint64>(dropped, 0, maxDropped)) + QLatin1Char('}');
    return out;
}

QString DiagReport::reportId() const {
    const QByteArray digest = QCryptographicHash::hash(baseJSON().toUtf8(), QCryptographicHash::Sha256);
    // 32 hex digits are the first 16 of the digest's 32 bytes.
    return QString::fromLatin1(digest.toHex().left(32));
}

QString DiagReport::jsonWithId() const {
    const QString base = baseJSON();
    const QByteArray digest = QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256);
    // Removing the closing brace lets the two fields join the same object. The id is taken from
    // the base serialised above, so it equals reportId() for the same content.
    return base.chopped(1) + QLatin1String(",\"report_id\":") + jsonString(QString::fromLatin1(digest.toHex().left(32))) +
           QLatin1String(",\"client_ts\":") + QString::number(clientTs) + QLatin1Char('}');
}

QByteArray DiagReport::jsonData() const { return jsonWithId().toUtf8(); }

QList<DiagReport::Row> DiagReport::rows() const {
    // A fact left empty (a machine without DMI data, an unreadable system) leaves no comma behind.
    const auto joined = [](QStringList parts) {
        // A null QString compares equal to an empty one, so both kinds are removed.
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    };
    return {
        {QStringLiteral("版本、電腦型號"), joined({appVersion + QStringLiteral(" (") + build + u')', model})},
        {QStringLiteral("系統版本、語言"), joined({os, lang})},
        {QStringLiteral("裝置代碼"), deviceCode},
        {QStringLiteral("收音與連線的技術紀錄"), QString::number(mic.size() + net.size())},
    };
}
