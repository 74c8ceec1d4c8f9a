#pragma once
#include <QString>

// The system log: syslog(3) with the bundle identifier as ident and the category in the message.
namespace SystemLog {
void write(const QString& category, const QString& message);
}
