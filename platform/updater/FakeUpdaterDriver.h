#pragma once
// An update driver for tests: settings the test controls, calls counted, and the delegate at hand
// so the test can make the driver's callbacks itself.
#include "platform/updater/UpdaterDriver.h"

class FakeUpdaterDriver : public UpdaterDriver {
public:
    void setDelegate(UpdaterDelegate* d) override { delegate = d; }
    void startUpdater() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return autoChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override { autoChecks = on; }
    bool automaticallyDownloadsUpdates() const override { return autoDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { autoDownloads = on; }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return lastCheck; }
    QString errorDomain() const override { return QStringLiteral("UpdraftErrorDomain"); }

    UpdaterDelegate* delegate = nullptr;
    int starts = 0;
    int checks = 0;
    bool canCheck = true;
    bool autoChecks = true;
    bool autoDownloads = false;
    std::optional<QDateTime> lastCheck;
};
