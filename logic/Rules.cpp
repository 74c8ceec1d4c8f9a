/*
 * Turns ids, settings, build numbers and device-id states into the fixed strings used elsewhere.
 * Unknown input falls back to a default, an empty result or no value. In the version part,
 * fromBuild() derives a display version from the build number, label() compares it with the short
 * version, and launchLine() adds a warning when they differ.
 */
#include "logic/Rules.h"

#include "platform/foundation/Defaults.h"

#include <QMetaType>
#include <QRandomGenerator>
#include <QStringList>

QString randomHexId() {
    QString id;
    id.reserve(20);
    QRandomGenerator* rng = QRandomGenerator::system();
    // The mask keeps 16 bits and the format pads with zeros, so 0x2a gives "002a" and the length
    // stays 20.
    for (int i = 0; i < 5; ++i)
        id += QString::asprintf("%04x", unsigned(rng->generate() & 0xffffu));
    return id;
}

EndMode EndMode::fromString(const QString& stored) {
    if (stored == QLatin1String("pause"))
        return pause;
    if (stored == QLatin1String("ctrl"))
        return ctrl;
    return both;
}

EndMode EndMode::current(const Defaults& defaults) {
    // A missing setting becomes an empty string, which fromString() maps to both.
    return fromString(defaults.getString(QStringLiteral("endMode")).value_or(QString()));
}

QString EndMode::name() const {
    switch (v_) {
    case pause:
        return QStringLiteral("pause");
    case ctrl:
        return QStringLiteral("ctrl");
    case both:
        break;
    }
    return QStringLiteral("both");
}

namespace Version {

namespace {
// An optional sign and decimal digits only; nothing for other text or a value out of range.
std::optional<qint64> decimalInteger(const QString& s) {
    qsizetype i = 0;
    if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-'))
        i = 1;
    // Stops empty text and a lone sign.
    if (i == s.size())
        return std::nullopt;
    // toLongLong() alone would accept surrounding spaces, so each character is checked first;
    // after that it can fail only on overflow.
    for (qsizetype j = i; j < s.size(); ++j)
        if (s[j] < u'0' || s[j] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 v = s.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// Two digits are a minimum: 5 gives "v1.05", 123 gives "v1.123".
QString v1(qint64 n) { return QString::asprintf("v1.%02lld", static_cast<long long>(n)); }
}  // namespace

std::optional<QString> fromBuild(const QString& build) {
    // Empty pieces are skipped, so "42." counts as one piece, and an empty build has none and
    // gives nothing.
    const QStringList pieces = build.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() == 1) {
        const auto n = decimalInteger(pieces[0]);
        if (n && *n >= 0)
            return v1(*n);
        return std::nullopt;
    }
    if (pieces.size() == 2) {
        const auto second = decimalInteger(pieces[1]);
        // Major 10 takes the version from the second piece. It is compared as text, so "+10.5"
        // does not match here and also fails the test for more than 10 below.
        if (pieces[0] == QLatin1String("10"))
            return second && *second >= 0 ? std::optional<QString>(v1(*second)) : std::nullopt;
        const auto first = decimalInteger(pieces[0]);
        // Above 10 the major itself is the version; the second piece must be a number, but its
        // value is not used. "11.3" gives "v1.11", "9.5" gives nothing.
        if (first && *first > 10 && second)
            return v1(*first);
    }
    return std::nullopt;
}

Label label(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
    const std::optional<QString> expected = build ? fromBuild(*build) : std::nullopt;
    if (shortVersion && !shortVersion->isEmpty()) {
        const QString shown = QStringLiteral("v") + *shortVersion;
        // The comparison is on text: short version "1.5" with build "5" is a mismatch, because the
        // build implies "v1.05". A build that implies no version never counts as one.
        return {shown, expected.has_value() && *expected != shown};
    }
    return {expected.value_or(QString()), false};
}

QString launchLine(const QString& shortVersion, const QString& build) {
    QString line = QStringLiteral("說箋啟動：版本 ") + (shortVersion.isEmpty() ? QStringLiteral("?") : shortVersion) +
                   QStringLiteral("（建置 ") + (build.isEmpty() ? QStringLiteral("?") : build) + QStringLiteral("）");
    const auto given = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
    if (label(given(shortVersion), given(build)).mismatch)
        line += QStringLiteral("；注意：顯示版本與建置號對不上");
    return line;
}

}  // namespace Version

namespace DeviceId {

QString sourceWord(Source s) {
    switch (s) {
    case Source::keychain:
        return QStringLiteral("keychain");
    case Source::backup:
        return QStringLiteral("backup");
    case Source::temp:
        return QStringLiteral("temp");
    case Source::created:
        break;
    }
    // Stands after the switch so that each path returns a word.
    return QStringLiteral("new");
}

QString logLine(const QString& id, Source source, bool mismatch, qint32 readStatus,
                std::optional<qint32> writeStatus) {
    // Only the first four characters of the id reach the log.
    QString line = QStringLiteral("deviceId 鑰匙圈讀取=") + QString::number(readStatus) +
                   QStringLiteral(" 使用來源=") + sourceWord(source) + QStringLiteral(" 前4碼=") + id.left(4);
    if (mismatch)
        line += QStringLiteral(" 鑰匙圈與備份不一致(以鑰匙圈為準)");
    if (source == Source::temp)
        line += QStringLiteral(" 本次暫存(不寫入，下次啟動重試)");
    // Unset means no write was tried and adds nothing; zero is logged without the failure note.
    if (writeStatus) {
        line += QStringLiteral(" 寫入鑰匙圈=") + QString::number(*writeStatus);
        if (*writeStatus != 0)
            line += QStringLiteral("(失敗，下次再試)");
    }
    return line;
}

}  // namespace DeviceId

QString recentDictationLine(const QString& event, qint64 chars) {
    return QStringLiteral("最近的聽寫：") + event + QStringLiteral("（") + QString::number(chars) +
           QStringLiteral(" 字）");
}

bool localTextUploadAllowed(const QVariantMap& flags) {
    const auto it = flags.constFind(QStringLiteral("local_text_upload"));
    if (it == flags.constEnd())
        return false;
    // The type is tested first because toBool() would also convert numbers and strings to true.
    return it->typeId() == QMetaType::Bool && it->toBool();
}
