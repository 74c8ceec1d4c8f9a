/*
 * Decides whether a stored report code may still be shown and tidies a typed one; both use the
 * same shape test, but only normalizeCode trims and upper-cases first.
 */
#include "logic/DiagLast.h"

#include <QRegularExpression>

namespace {
bool isCode(const QString& s) {
    static const QRegularExpression shape(QStringLiteral("^[A-Z0-9]{4}-[A-Z0-9]{4}$"));
    return shape.match(s).hasMatch();
}
constexpr double kWeek = 604800;
}  // namespace

std::optional<QString> DiagLast::recentCode(const std::optional<DiagLast>& last, double now) {
    // The age may be exactly 604800 seconds; a clock set back before the stored time yields none.
    if (!last || !isCode(last->code) || now < last->time || now - last->time > kWeek)
        return std::nullopt;
    return last->code;
}

std::optional<QString> DiagLast::normalizeCode(const QString& text) {
    const QString c = text.trimmed().toUpper();
    if (!isCode(c))
        return std::nullopt;
    return c;
}
