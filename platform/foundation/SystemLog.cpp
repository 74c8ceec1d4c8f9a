#include "platform/foundation/SystemLog.h"

#include "platform/foundation/AppInfo.h"

#include <mutex>
#include <syslog.h>

namespace SystemLog {

void write(const QString& category, const QString& message) {
    static std::once_flag once;
    static QByteArray ident;  // openlog keeps the pointer
    std::call_once(once, [] {
        ident = AppInfo::bundleId().toUtf8();
        openlog(ident.constData(), LOG_PID, LOG_USER);
    });
    syslog(LOG_NOTICE, "[%s] %s", category.toUtf8().constData(), message.toUtf8().constData());
}

}  // namespace SystemLog
