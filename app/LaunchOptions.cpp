#include "app/LaunchOptions.h"

LaunchOptions LaunchOptions::parse(const QStringList& arguments) {
    LaunchOptions o;
    for (const QString& a : arguments) {
        if (a == QLatin1String("--version"))
            o.version = true;
        else if (a == QLatin1String("--autostart"))
            o.autostart = true;
        else if (a == QLatin1String("--contact"))
            o.contact = true;
        else if (a.startsWith(QLatin1String("shuojian:"), Qt::CaseInsensitive))
            o.url = a;
        else
            o.unknown << a;
    }
    return o;
}

QString LaunchOptions::request() const {
    if (!url.isEmpty())
        return url;
    if (contact)
        return QStringLiteral("contact");
    if (autostart)
        return {};
    return QStringLiteral("reopen");
}
