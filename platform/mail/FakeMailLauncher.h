#pragma once
// A MailLauncher for tests: a handler or none, an open that succeeds or fails, and the links asked.
#include "platform/mail/MailLauncher.h"

#include <QList>

class FakeMailLauncher : public MailLauncher {
public:
    bool handler = true;
    bool openFails = false;
    QList<QUrl> opened;
    QStringList asked;

    bool hasHandler(const QString& scheme) override;
    Status open(const QUrl& url) override;
};
