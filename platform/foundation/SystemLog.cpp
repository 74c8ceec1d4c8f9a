/*
 * Sends category-tagged messages to syslog(3), mapping levels to syslog priorities and opening the
 * log on the first write.
 */
#include "platform/foundation/SystemLog.h"

#include "platform/foundation/AppInfo.h"

#include <mutex>
#include <syslog.h>

namespace SystemLog {

int priority(Level level) {
    switch (level) {
    case Level::Debug: return LOG_DEBUG;
    case Level::Info: return LOG_INFO;
    case Level::Default: return LOG_NOTICE;
    case Level::Error: return LOG_ERR;
    case Level::Fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

void write(const QString& category, const QString& message, Level level) {
    static std::once_flag once;
    static QByteArray ident;  // openlog keeps the pointer
    // Threads that write first at the same time wait here until openlog has run.
    std::call_once(once, [] {
        ident = AppInfo::bundleId().toUtf8();
        openlog(ident.constData(), LOG_PID, LOG_USER);
    });
    // The texts are arguments to a fixed format, so a percent sign in a message is printed as it
    // is.
    syslog(priority(level), "[%s] %s", category.toUtf8().constData(), message.toUtf8().constData());
}

}  // namespace SystemLog
