#pragma once
// Opening an address in the user's default application for it (the browser for https).
#include "platform/foundation/Result.h"

#include <QUrl>

#include <functional>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the address to the desktop and returns at once; an error when it could not be handed
    // over (no opener, or it could not be started). Whether the page then loads is not known.
    virtual Status open(const QUrl& url) = 0;
    // The same, and `failed` runs later (on the calling thread's event loop) when the desktop's
    // opener ends without having opened it: no browser, or none that would start. It is never
    // called for an opener that succeeds, nor after an error returned here. An opener that cannot
    // tell does not call it.
    virtual Status openWatching(const QUrl& url, std::function<void(const Error&)> failed) {
        (void)failed;
        return open(url);
    }
};
