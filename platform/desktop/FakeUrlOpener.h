#pragma once
// A URL opener for tests: records every address, answers with a scripted status, and may act as
// the browser (onOpen runs after the call returned, on the caller's event loop) or as an opener
// that finds no browser (failLater, reported the same way to a watching caller).
#include "platform/desktop/UrlOpener.h"

#include <QList>

#include <functional>
#include <optional>

class FakeUrlOpener : public UrlOpener {
public:
    Status open(const QUrl& url) override;
    Status openWatching(const QUrl& url, std::function<void(const Error&)> failed) override;

    QList<QUrl> opened;
    std::optional<Error> failWith;
    std::optional<Error> failLater;
    std::function<void(const QUrl&)> onOpen;
};
