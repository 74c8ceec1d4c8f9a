/*
 * Supplies the program's identity strings and picks the service base: an environment value that
 * passes the address check wins, otherwise the built-in value is returned unchecked.
 */
#include "platform/foundation/AppInfo.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtGlobal>

namespace AppInfo {

QString bundleId() { return QStringLiteral("com.quillfen.saytype.mac"); }
QString shortVersion() { return QStringLiteral(SHUOJIAN_SHORT_VERSION); }
QString buildNumber() { return QStringLiteral(SHUOJIAN_BUILD_NUMBER); }
QString webBase() { return QStringLiteral(SHUOJIAN_WEB_BASE); }
QString supportEmail() { return QStringLiteral(SHUOJIAN_SUPPORT_EMAIL); }

bool isAcceptableApiBase(const QString& base) {
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || base.endsWith(QLatin1Char('/')))
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    static const QRegularExpression v4(QStringLiteral(R"(^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$)"));
    // QUrl::host() drops the brackets of an IPv6 literal, so [::1] is compared here as ::1.
    return host == QLatin1String("::1") || v4.match(host).hasMatch();
}

QString apiBase() {
    const QString fromEnv = qEnvironmentVariable("SHUOJIAN_API_BASE");
    if (!fromEnv.isEmpty() && isAcceptableApiBase(fromEnv))
        return fromEnv;
    return QStringLiteral(SHUOJIAN_API_BASE);
}

}  // namespace AppInfo
