// Network-timing records as "net" ev lines: a fixed set of keys, each value checked or left out.
#include "logic/DiagFilter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace DiagFilter {

namespace {

// Tests for a match anywhere in the text; the patterns passed in this file bring their own ^ and
// $.
bool whole(const QString& text, const QRegularExpression& re) { return re.match(text).hasMatch(); }

// The integer value of a JSON number, or none when it is not a number or lies outside 64 bits.
std::optional<qint64> integer(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The limits lie just inside the 64-bit range (about 9.22e18), because converting a double
    // outside it to qint64 is undefined.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    // Fractions are cut toward zero: 12.9 gives 12 and -0.5 gives 0.
    return qint64(std::trunc(d));
}

}  // namespace

// A record needs valid JSON, a known kind and a numeric http value, or it is refused as a whole.
// Any other field that is missing or malformed is just left out.
std::optional<QString> netLine(const QString& record) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(record.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue kind = o.value(QLatin1String("kind"));
    if (!kind.isString() || (kind.toString() != QLatin1String("t") && kind.toString() != QLatin1String("s")))
        return std::nullopt;
    if (!o.value(QLatin1String("http")).isDouble())
        return std::nullopt;

    QStringList tokens = {QStringLiteral("ev=net"), QStringLiteral("kind=") + kind.toString()};
    static const QRegularExpression ridShape(QStringLiteral("^[0-9a-f]{1,8}$"));
    static const QRegularExpression digits7(QStringLiteral("^[0-9]{7,}$"));
    // A rid made of seven or eight digits alone fits the hex shape but would hit the long-number
    // deny pattern. Omitting it here saves the rest of the record.
    if (const QJsonValue rid = o.value(QLatin1String("rid"));
        rid.isString() && whole(rid.toString(), ridShape) && !whole(rid.toString(), digits7))
        tokens << QStringLiteral("rid=") + rid.toString();
    for (const QString& key : netKeys()) {
        const std::optional<qint64> n = integer(o.value(key));
        if (!n)
            continue;
        // Bytes are written as whole kilobytes, so 48000 becomes "audio_kb=46", and a negative
        // size becomes -1. Other values outside -1 to 999999 are skipped, since seven digits would
        // make isValidLine refuse the line.
        if (key == QLatin1String("audio_bytes"))
            tokens << QStringLiteral("audio_kb=") + (*n >= 0 ? QString::number(*n / 1024) : QStringLiteral("-1"));
        else if (*n >= -1 && *n <= 999999)
            tokens << key + QLatin1Char('=') + QString::number(*n);
    }
    if (const QJsonValue ok = o.value(QLatin1String("ok")); ok.isBool())
        tokens << (ok.toBool() ? QStringLiteral("ok=1") : QStringLiteral("ok=0"));
    if (const QString net = o.value(QLatin1String("net")).toString();
        net == QLatin1String("wifi") || net == QLatin1String("cell") || net == QLatin1String("other") ||
        net == QLatin1String("none"))
        tokens << QStringLiteral("net=") + net;
    // The key is written as "srv" because the deny patterns refuse any line containing "host=".
    if (const QString host = o.value(QLatin1String("host")).toString();
        host == QLatin1String("main") || host == QLatin1String("alt"))
        tokens << QStringLiteral("srv=") + host;
    static const QRegularExpression appShape(QStringLiteral(R"(^[0-9]{1,4}(\.[0-9]{1,4}){0,2}$)"));
    if (const QJsonValue app = o.value(QLatin1String("app")); app.isString() && whole(app.toString(), appShape))
        tokens << QStringLiteral("app=") + app.toString();
    static const QRegularExpression errShape(QStringLiteral("^[A-Za-z0-9_]{1,24}$"));
    if (const QJsonValue e = o.value(QLatin1String("err")); e.isString() && whole(e.toString(), errShape))
        tokens << QStringLiteral("err=") + e.toString();

    QString prefix;
    if (const std::optional<qint64> ts = integer(o.value(QLatin1String("ts"))); ts && *ts >= 1)
        prefix = stamp(*ts) + QLatin1Char(' ');
    const QString line = prefix + QStringLiteral("I net ") + tokens.join(QLatin1Char(' '));
    if (!isValidLine(line))
        return std::nullopt;
    return line;
}

Lines netLines(const QString& text, int count) {
    Lines out;
    if (count <= 0)
        return out;
    const QStringList all = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // As in micLines, refused records use up the count.
    for (qsizetype i = std::max<qsizetype>(0, all.size() - count); i < all.size(); ++i) {
        if (std::optional<QString> l = netLine(all[i])) {
            out.lines << *l;
        } else {
            ++out.dropped;
            ++out.droppedByClass[QStringLiteral("net:rejected")];
        }
    }
    return out;
}

}  // namespace DiagFilter
