#pragma once
// What an update driver tells its owner. Callbacks may arrive on any thread unless noted.
#include "platform/foundation/Result.h"

#include <QString>

#include <functional>

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // A valid newer version was found (by an automatic or a user-started check).
    virtual void updaterDidFindValidUpdate(const QString& displayVersion) = 0;
    virtual void updaterDidNotFindUpdate() = 0;
    virtual void updaterDidAbort(const Error& error) = 0;
    // After every check, whatever its outcome.
    virtual void updaterDidFinishCycle() = 0;
    // The driver is about to quit and relaunch to install; answering true holds the relaunch until
    // the owner runs `relaunch`. Asked on the main thread.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> relaunch) = 0;
    // A downloaded update will be installed when the program quits; answering true would take
    // over the installation through `installNow`.
    virtual bool updaterWillInstallOnQuit(std::function<void()> installNow) = 0;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // Whether the driver's own interface shows an update found by a scheduled check.
    virtual bool standardShouldHandleShowingScheduledUpdate() = 0;
    virtual void standardWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion) = 0;
    virtual void updateDidReceiveUserAttention() = 0;
    virtual void updateSessionWillEnd() = 0;
};
