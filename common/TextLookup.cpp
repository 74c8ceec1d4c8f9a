#include "common/TextLookup.h"

#include "common/L10n.h"

#include <cmath>

TextLookup::TextLookup(QObject* parent)
    : TextLookup([](const QString& key, const QStringList& args) { return L10n::fill(L10n::text(key), args); }, parent) {}

TextLookup::TextLookup(Lookup lookup, QObject* parent) : QObject(parent), lookup_(std::move(lookup)) {}

QString TextLookup::text(const QString& key, const QVariantList& args) const {
    QStringList parts;
    parts.reserve(args.size());
    for (const QVariant& a : args) {
        // Numbers from QML arrive as doubles; whole ones are counts and read as integers.
        if (a.userType() == QMetaType::Double) {
            const double d = a.toDouble();
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
                parts << QString::number(qint64(d));
                continue;
            }
            parts << QString::number(d, 'g', 17);
            continue;
        }
        parts << a.toString();
    }
    return lookup_ ? lookup_(key, parts) : key;
}
