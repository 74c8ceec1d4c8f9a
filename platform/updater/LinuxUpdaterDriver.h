#pragma once
// The driver on Linux: the program is updated by the package manager or from the download page,
// so this driver never checks, downloads or installs anything. Both automatic settings read off
// and stay off, there is no last check, and a requested check ends at once with nothing found
// or failed (the cycle simply finishes).
#include "platform/updater/UpdaterDriver.h"

class LinuxUpdaterDriver : public UpdaterDriver {
public:
    void setDelegate(UpdaterDelegate* delegate) override { delegate_ = delegate; }
    void startUpdater() override {}
    void checkForUpdates() override;
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    std::optional<QDateTime> lastUpdateCheckDate() const override { return std::nullopt; }
    QString errorDomain() const override { return QStringLiteral("UpdraftErrorDomain"); }

private:
    UpdaterDelegate* delegate_ = nullptr;
};
