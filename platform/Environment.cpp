#include "platform/Environment.h"

#include <QtGlobal>

namespace Platform {

QString sessionType() {
    const QString declared = qEnvironmentVariable("XDG_SESSION_TYPE").toLower();
    if (declared == QLatin1String("wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("wayland");
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("x11");
    return QStringLiteral("none");
}

}  // namespace Platform
