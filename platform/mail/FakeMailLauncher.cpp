/*
 * Records each scheme and link before answering from the preset flags, so failed opens are
 * recorded too.
 */
#include "platform/mail/FakeMailLauncher.h"

bool FakeMailLauncher::hasHandler(const QString& scheme) {
    asked << scheme;
    return handler;
}

Status FakeMailLauncher::open(const QUrl& url) {
    opened << url;
    if (openFails)
        return Error(QStringLiteral("GIOErrorDomain"), 1, QStringLiteral("failed"));
    return {};
}
