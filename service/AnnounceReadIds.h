#pragma once
// The announcements the user has dismissed: a compact JSON array of ids under "announce.readIds",
// oldest first, at most 200.
#include <QString>
#include <QStringList>

class Defaults;

namespace AnnounceReadIds {
inline const QString kKey = QStringLiteral("announce.readIds");
inline constexpr int kMax = 200;

// The stored ids; empty when the text is missing, not JSON or not an array.
QStringList load(const Defaults& defaults);
// Appends id unless it is there already, dropping the oldest beyond 200.
void add(Defaults& defaults, const QString& id);
}
