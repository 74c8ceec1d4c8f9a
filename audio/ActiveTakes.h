#pragma once
// The process-wide set of take ids whose backup may still be written. The recorder inserts its
// take id when a recording starts; discarding the backup removes it; the launch-time recovery
// leaves the backups of these ids alone. Never persisted.
#include <QSet>
#include <QString>

namespace ActiveTakes {
void insert(const QString& id);
void remove(const QString& id);
bool contains(const QString& id);
QSet<QString> snapshot();
}
