#pragma once
// The desktop's URL opener (xdg-open), started without a shell.
#include "platform/desktop/UrlOpener.h"

class XdgUrlOpener : public UrlOpener {
public:
    Status open(const QUrl& url) override;
};
