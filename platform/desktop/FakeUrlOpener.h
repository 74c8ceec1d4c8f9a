#pragma once
// A URL opener for tests: records every address, answers with a scripted status, and may act as
// the browser (onOpen runs after the call returned, on the caller's event loop).
#include "platform/desktop/UrlOpener.h"

#include <QList>

#include <functional>
#include <optional>

class FakeUrlOpener : public UrlOpener {
public:
    Status open(const QUrl& url) override;

    QList<QUrl> opened;
    std::optional<Error> failWith;
    std::function<void(const QUrl&)> onOpen;
};
