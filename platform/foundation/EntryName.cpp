/*
 * Builds the name and icon lines of a desktop entry from one table of names, in which the row with
 * an empty locale becomes the plain Name key.
 */
#include "platform/foundation/EntryName.h"

namespace EntryName {

QList<Localized> names() {
    return {{QString(), QStringLiteral("Shuojian")},
            {QStringLiteral("zh_TW"), QStringLiteral("說箋")},
            {QStringLiteral("zh_CN"), QStringLiteral("说笺")}};
}

QString icon() { return QStringLiteral("shuojian"); }

QString lines() {
    // Backslash starts an escape in desktop-file strings, so each one is doubled.
    const auto escaped = [](QString s) { return s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")); };
    QString out;
    for (const Localized& n : names())
        out += (n.locale.isEmpty() ? QStringLiteral("Name") : QStringLiteral("Name[%1]").arg(n.locale)) + QLatin1Char('=') +
               escaped(n.name) + QLatin1Char('\n');
    out += QStringLiteral("Icon=") + escaped(icon()) + QLatin1Char('\n');
    return out;
}

}  // namespace EntryName
