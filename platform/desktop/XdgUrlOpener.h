#pragma once
// The desktop's URL opener (xdg-open), started without a shell.
#include "platform/desktop/UrlOpener.h"

#include <QObject>
#include <QString>

#include <memory>

class XdgUrlOpener : public UrlOpener {
public:
    // program: the opener, "xdg-open" found on PATH unless another is given.
    explicit XdgUrlOpener(QString program = QStringLiteral("xdg-open"));
    ~XdgUrlOpener() override;

    Status open(const QUrl& url) override;
    // xdg-open ends with a non-zero status when it found nothing that would open the address; it
    // runs as our child until then (a browser that it starts itself may keep it waiting while that
    // browser runs). Openers still running when this object goes are stopped; what they started
    // stays.
    Status openWatching(const QUrl& url, std::function<void(const Error&)> failed) override;

private:
    Result<QString> opener(const QUrl& url) const;

    QString program_;
    std::unique_ptr<QObject> children_;
};
