#pragma once
// MailLauncher through GIO: the default application of the scheme, started with the link (no shell).
#include "platform/mail/MailLauncher.h"

class GioMailLauncher : public MailLauncher {
public:
    bool hasHandler(const QString& scheme) override;
    Status open(const QUrl& url) override;
};
