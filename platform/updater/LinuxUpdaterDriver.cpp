#include "platform/updater/LinuxUpdaterDriver.h"

#include "platform/updater/UpdaterDelegate.h"

void LinuxUpdaterDriver::checkForUpdates() {
    // Nothing can be checked here; end the check so that no "checking" state is left behind.
    if (!delegate_)
        return;
    delegate_->updaterDidFinishCycle();
    delegate_->updateSessionWillEnd();
}
