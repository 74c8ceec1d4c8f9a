#include "account/CallbackHandler.h"

#include "platform/desktop/SchemeRegistration.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>

namespace CallbackHandler {

QString desktopId() { return AppInfo::bundleId() + QStringLiteral("-url-handler.desktop"); }

void ensure() {
    SchemeRegistration::Config c;
    c.scheme = QStringLiteral("shuojian");
    c.desktopId = desktopId();
    c.program = QCoreApplication::applicationFilePath();
    c.name = QStringLiteral("Shuojian");
    c.icon = QStringLiteral("shuojian");
    SchemeRegistration registration(c);
    const Result<SchemeRegistration::Outcome> r = registration.ensure();
    if (!r.ok()) {
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：沒有程式接收 shuojian: 網址，也無法登記這一份（") + r.error().message +
                             QStringLiteral("）"),
                         SystemLog::Level::Error);
        return;
    }
    if (r.value() != SchemeRegistration::Outcome::present)
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：已登記這一份接收 shuojian: 網址（") + registration.entryPath() + QStringLiteral("）"));
}

}  // namespace CallbackHandler
