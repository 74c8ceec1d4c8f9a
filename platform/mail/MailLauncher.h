#pragma once
// Which program handles a URL scheme, and opening a URL with it. The real failure of the open is
// reported, so a caller can fall back when no mail program starts.
#include "platform/foundation/Result.h"

#include <QString>
#include <QUrl>

class MailLauncher {
public:
    virtual ~MailLauncher() = default;
    // True when a program is registered as the default for links of this scheme ("mailto").
    virtual bool hasHandler(const QString& scheme) = 0;
    // Opens the link with its default program; the program's start failure is the error.
    virtual Status open(const QUrl& url) = 0;
};
