#pragma once
// The software-update driver the update manager owns. All calls on the main thread.
#include <QDateTime>
#include <QString>

#include <optional>

class UpdaterDelegate;

class UpdaterDriver {
public:
    virtual ~UpdaterDriver() = default;

    // The delegate is told of everything from startUpdater on; it outlives the driver's use of it.
    virtual void setDelegate(UpdaterDelegate* delegate) = 0;
    // From now on the driver may schedule its own checks and call the delegate.
    virtual void startUpdater() = 0;
    // A user-started check; one of the found, not-found, aborted, cycle-finished or session-end
    // answers follows.
    virtual void checkForUpdates() = 0;
    // Whether a check may start at this moment.
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    // The domain of the driver's own errors (code 1001 there: the check found no update).
    virtual QString errorDomain() const = 0;
};
