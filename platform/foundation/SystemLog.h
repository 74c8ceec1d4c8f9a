#pragma once
#include <QString>

// The system log: syslog(3) with the bundle identifier as ident and the category in the message.
namespace SystemLog {
// The levels of the system logger; each maps to a syslog priority.
enum class Level { Debug, Info, Default, Error, Fault };
int priority(Level level);
void write(const QString& category, const QString& message, Level level = Level::Default);
}
