#pragma once
// Opening an address in the user's default application for it (the browser for https).
#include "platform/foundation/Result.h"

#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the address to the desktop and returns at once; an error when it could not be handed
    // over (no opener, or it could not be started). Whether the page then loads is not known.
    virtual Status open(const QUrl& url) = 0;
};
