#include "account/CallbackHandler.h"

#include "platform/desktop/SchemeRegistration.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"

#include <QCoreApplication>

namespace CallbackHandler {

namespace {
SchemeRegistration::Config handlerConfig() {
    SchemeRegistration::Config c;
    c.scheme = QStringLiteral("shuojian");
    c.desktopId = desktopId();
    c.program = QCoreApplication::applicationFilePath();
    return c;
}

void logTidied(const SchemeRegistration& registration, const SchemeRegistration::Tidied& t) {
    const auto clean = [](const QString& s) { return Text::replaceControlCharacters(s); };
    if (t.entry)
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：移除了這個程式自己登記的 shuojian: 網址接收 ") + clean(registration.entryPath()) +
                             (t.line ? QStringLiteral("和 mimeapps.list 裡它那一行") : QString()) + QStringLiteral("（") +
                             (t.programGone ? QStringLiteral("它指向的 ") + clean(t.program) + QStringLiteral(" 已不在")
                                            : QStringLiteral("已有安裝的程式接收")) +
                             QStringLiteral("）"));
    else if (t.line)
        SystemLog::write(QStringLiteral("app"), QStringLiteral("登入：移除了 ") + clean(registration.mimeappsPath()) +
                                                    QStringLiteral(" 裡這個程式留下的 shuojian: 網址那一行（它的登記已不在）"));
    if (t.problem)
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：這個程式登記的 shuojian: 網址接收沒能全部移除（") + clean(t.problem->message) +
                             QStringLiteral("）"),
                         SystemLog::Level::Error);
}
}  // namespace

QString desktopId() { return AppInfo::bundleId() + QStringLiteral("-url-handler.desktop"); }

std::optional<QString> ensure() {
    SchemeRegistration registration(handlerConfig());
    logTidied(registration, registration.tidy());
    const Result<SchemeRegistration::Outcome> r = registration.ensure();
    if (!r.ok()) {
        const QString why = Text::replaceControlCharacters(r.error().message);
        SystemLog::write(QStringLiteral("app"),
                         QStringLiteral("登入：沒有程式接收 shuojian: 網址，也無法登記這一份（") + why + QStringLiteral("）"),
                         SystemLog::Level::Error);
        return why;
    }
    if (r.value() == SchemeRegistration::Outcome::registered)
        SystemLog::write(QStringLiteral("app"), QStringLiteral("登入：已登記這一份接收 shuojian: 網址（") +
                                                    Text::replaceControlCharacters(registration.entryPath()) +
                                                    QStringLiteral("）"));
    return std::nullopt;
}

void tidy() {
    SchemeRegistration registration(handlerConfig());
    logTidied(registration, registration.tidy());
}

}  // namespace CallbackHandler
