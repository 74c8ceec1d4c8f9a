#include "platform/desktop/FakeUrlOpener.h"

#include <QTimer>

Status FakeUrlOpener::open(const QUrl& url) {
    opened << url;
    if (failWith)
        return *failWith;
    if (onOpen) {
        auto fn = onOpen;
        QTimer::singleShot(0, [fn, url] { fn(url); });
    }
    return Status::success();
}
