/*
 * Logs each address, then the first of failWith, failLater and onOpen that is set decides the
 * outcome.
 */
#include "platform/desktop/FakeUrlOpener.h"

#include <QTimer>

Status FakeUrlOpener::open(const QUrl& url) { return openWatching(url, nullptr); }

Status FakeUrlOpener::openWatching(const QUrl& url, std::function<void(const Error&)> failed) {
    opened << url;
    if (failWith)
        return *failWith;
    if (failLater) {
        // Without a callback the failure goes unreported, and onOpen is still skipped.
        if (failed)
            QTimer::singleShot(0, [failed, e = *failLater] { failed(e); });
        return Status::success();
    }
    if (onOpen) {
        auto fn = onOpen;
        QTimer::singleShot(0, [fn, url] { fn(url); });
    }
    return Status::success();
}
