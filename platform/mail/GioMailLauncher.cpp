// GIO before any Qt header: its structures have a field named like Qt's "signals" keyword.
#include <gio/gio.h>

#include "platform/mail/GioMailLauncher.h"

#include "platform/desktop/SchemeRegistration.h"

bool GioMailLauncher::hasHandler(const QString& scheme) { return SchemeRegistration::desktopHasHandler(scheme); }

Status GioMailLauncher::open(const QUrl& url) {
    const QByteArray uri = url.toEncoded();
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.constData(), nullptr, &error))
        return {};
    Error e(QStringLiteral("GIOErrorDomain"), error ? error->code : -1,
            error ? QString::fromUtf8(error->message) : QString());
    if (error)
        g_error_free(error);
    return e;
}
