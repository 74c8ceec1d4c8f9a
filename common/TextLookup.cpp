/*
 * Arguments from QML become strings here and go, with the key, to the one stored lookup function;
 * text passes no count, plural passes n, and that alone tells the lookup which kind is asked for.
 * With an empty function both return the key itself, its "%@" unfilled.
 */
#include "common/TextLookup.h"

#include "common/L10n.h"

#include <cmath>

namespace {
// Numbers from QML arrive as doubles; whole ones are counts and read as integers.
QString numberText(double d) {
    // The bound keeps the cast to qint64 in range and the value exact: 3.0 gives "3", while 0.5,
    // NaN and infinity take the general form below.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 17);
}

QStringList argumentTexts(const QVariantList& args) {
    QStringList parts;
    parts.reserve(args.size());
    for (const QVariant& a : args)
        parts << (a.userType() == QMetaType::Double ? numberText(a.toDouble()) : a.toString());
    return parts;
}
}  // namespace

TextLookup::TextLookup(QObject* parent)
    : TextLookup(
          [](const QString& key, const QStringList& args, std::optional<double> count) {
              return L10n::fill(count ? L10n::countedText(key, *count) : L10n::text(key), args);
          },
          parent) {}

TextLookup::TextLookup(Lookup lookup, QObject* parent) : QObject(parent), lookup_(std::move(lookup)) {}

QString TextLookup::text(const QString& key, const QVariantList& args) const {
    return lookup_ ? lookup_(key, argumentTexts(args), std::nullopt) : key;
}

QString TextLookup::plural(const QString& key, double n, const QVariantList& args) const {
    const QStringList parts = args.isEmpty() ? QStringList{numberText(n)} : argumentTexts(args);
    return lookup_ ? lookup_(key, parts, n) : key;
}
