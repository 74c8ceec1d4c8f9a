/*
 * Turns the update driver's callbacks into properties with change signals, and passes the user's
 * checks and settings on to the driver. Callbacks that change those properties post their work
 * through onMainThread, except updaterShouldPostponeRelaunch, which must answer the driver at
 * once. That one stores the driver's continuation in gate_ while the dictation is busy, and
 * setDictationBusy(false) later runs it. start must come before checkNow, which does nothing until
 * then.
 */
#include "service/UpdateManager.h"

#include "common/L10n.h"
#include "common/MicLog.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Text.h"
#include "platform/updater/UpdaterDriver.h"

namespace {
const QString kPostponed = QStringLiteral("更新：正在錄音／辨識，延後重開換版");
const QString kReleased = QStringLiteral("更新：錄音結束，放行重開換版");
}

UpdateManager::UpdateManager(std::shared_ptr<UpdaterDriver> driver, Hooks hooks, QObject* parent)
    : QObject(parent), driver_(std::move(driver)), hooks_(std::move(hooks)), self_(this) {
    // Filled in here so that later calls need no test; activate may stay empty and is tested where
    // it is used.
    if (!hooks_.dictationBusy)
        hooks_.dictationBusy = [] { return false; };
    if (!hooks_.log)
        hooks_.log = [](const QString& line) { MicLog::write(line); };
    if (!hooks_.now)
        hooks_.now = [] { return QDateTime::currentDateTime(); };
    driver_->setDelegate(this);
}

// The driver is shared and may outlive the manager, so it must not keep this pointer.
UpdateManager::~UpdateManager() { driver_->setDelegate(nullptr); }

void UpdateManager::log(const QString& line) { hooks_.log(line); }

void UpdateManager::onMainThread(std::function<void(UpdateManager&)> fn) {
    // The posted call holds a QPointer, which turns null once the manager is destroyed; the test
    // is made when the call runs, not when it is posted.
    QPointer<UpdateManager> self = self_;
    onMain([self, fn = std::move(fn)] {
        if (self)
            fn(*self);
    });
}

bool UpdateManager::canCheckForUpdates() const { return driver_->canCheckForUpdates(); }

void UpdateManager::start() {
    if (started_)
        return;
    // Set before the driver starts, so a nested call returns above.
    started_ = true;
    driver_->startUpdater();
    refreshSettings();
    // Read from the driver again, not from the copies.
    const QString on = QStringLiteral("開"), off = QStringLiteral("關");
    log(QStringLiteral("更新：Updraft 已啟動（自動檢查=") + (driver_->automaticallyChecksForUpdates() ? on : off) +
        QStringLiteral("、自動下載安裝=") + (driver_->automaticallyDownloadsUpdates() ? on : off) + QStringLiteral("）"));
}

// Signals go out even for unchanged values. A driver without a check date gives an invalid
// lastCheck_.
void UpdateManager::refreshSettings() {
    autoChecks_ = driver_->automaticallyChecksForUpdates();
    emit autoChecksChanged();
    autoDownload_ = driver_->automaticallyDownloadsUpdates();
    emit autoDownloadChanged();
    lastCheck_ = driver_->lastUpdateCheckDate().value_or(QDateTime());
    emit lastCheckChanged();
}

void UpdateManager::checkNow() {
    if (!started_)
        return;
    setResult(QString());
    // Set before the driver is called, so that a callback ending the check during that call is not
    // overwritten with true.
    setChecking(true);
    if (hooks_.activate)
        hooks_.activate();
    driver_->checkForUpdates();
}

void UpdateManager::setAutoDownload(const QString& mode) {
    driver_->setAutomaticallyDownloadsUpdates(mode == QLatin1String("auto"));
    // Reads back what the driver now holds instead of assuming that it took the requested value.
    refreshSettings();
}

void UpdateManager::setAutoChecks(bool on) {
    driver_->setAutomaticallyChecksForUpdates(on);
    refreshSettings();
}

void UpdateManager::setDictationBusy(bool busy) {
    if (!busy && gate_.pending) {
        // Cleared before it runs: the relaunch may re-enter the manager.
        std::function<void()> relaunch = std::move(gate_.pending);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly for the
        // test below.
        gate_.pending = nullptr;
        relaunch();
    }
    // Still held: the dictation is busy, or the relaunch just run was postponed again. The flag
    // then stays true and no release line is written.
    if (gate_.pending)
        return;
    if (postponedForRecording_) {
        postponedForRecording_ = false;
        emit postponedForRecordingChanged();
        log(kReleased);
    }
}

void UpdateManager::setDismissed(bool dismissed) {
    if (dismissed_ == dismissed)
        return;
    dismissed_ = dismissed;
    emit dismissedChanged();
}

void UpdateManager::setAvailable(bool v) {
    available_ = v;
    emit availableChanged();
}
void UpdateManager::setNewVersion(const QString& v) {
    newVersion_ = v;
    emit newVersionChanged();
}
void UpdateManager::setChecking(bool v) {
    checking_ = v;
    emit checkingChanged();
}
void UpdateManager::setLastCheck(const QDateTime& v) {
    lastCheck_ = v;
    emit lastCheckChanged();
}
void UpdateManager::setResult(const QString& v) {
    result_ = v;
    emit resultChanged();
}

void UpdateManager::updaterDidFindValidUpdate(const QString& displayVersion) {
    onMainThread([displayVersion](UpdateManager& m) {
        // The version is set before available_, so a listener to availableChanged already reads
        // the new text.
        m.setNewVersion(displayVersion.trimmed());
        m.setAvailable(true);
        m.setDismissed(false);
        m.setChecking(false);
        m.setLastCheck(m.hooks_.now());
        // The version comes from the update feed: no control character may split or forge a line.
        m.log(QStringLiteral("更新：發現新版 ") + Text::replaceControlCharacters(displayVersion));
    });
}

void UpdateManager::updaterDidNotFindUpdate() {
    onMainThread([](UpdateManager& m) {
        m.setAvailable(false);
        m.setChecking(false);
        m.setLastCheck(m.hooks_.now());
        m.setResult(L10n::text(QStringLiteral("已是最新版本")));
        m.log(QStringLiteral("更新：已是最新版本"));
    });
}

void UpdateManager::updaterDidAbort(const Error& error) {
    onMainThread([error](UpdateManager& m) {
        m.setChecking(false);
        // Both parts must match: code 1001 from another domain is still reported as a failure.
        // checking_ is already off before this return.
        if (error.domain == m.driver_->errorDomain() && error.code == 1001)
            return;  // the driver's way of saying that there is no update
        m.setResult(L10n::text(QStringLiteral("檢查失敗，請稍後再試")));
        m.log(QStringLiteral("更新：檢查失敗 ") + Text::replaceControlCharacters(error.domain) + QLatin1Char(' ') +
              QString::number(error.code));
    });
}

void UpdateManager::updaterDidFinishCycle() {
    onMainThread([](UpdateManager& m) {
        m.setChecking(false);
        // Replaces the time taken from hooks_.now with the driver's own check date.
        m.refreshSettings();
    });
}

bool UpdateManager::updaterShouldPostponeRelaunch(std::function<void()> relaunch) {
    // gate_ has no lock, so this has to run on the same thread as setDictationBusy. When idle, the
    // continuation is not kept.
    if (!hooks_.dictationBusy())
        return false;
    // A second request replaces the first, which is dropped without running.
    gate_.pending = std::move(relaunch);
    if (!postponedForRecording_) {
        postponedForRecording_ = true;
        emit postponedForRecordingChanged();
    }
    log(kPostponed);
    return true;
}

bool UpdateManager::updaterWillInstallOnQuit(std::function<void()>) {
    log(QStringLiteral("更新：新版已就緒，關閉說箋時安裝"));
    onMainThread([](UpdateManager& m) {
        // Nothing sets this flag back to false, so its signal is sent at most once.
        if (!m.readyToInstallOnQuit_) {
            m.readyToInstallOnQuit_ = true;
            emit m.readyToInstallOnQuitChanged();
        }
    });
    return false;
}

void UpdateManager::standardWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion) {
    onMainThread([handleShowingUpdate, displayVersion](UpdateManager& m) {
        // Publishes the version only when the argument is false; the program is brought forward in
        // both cases.
        if (!handleShowingUpdate) {
            m.setNewVersion(displayVersion.trimmed());
            m.setAvailable(true);
            m.setDismissed(false);
        }
        if (m.hooks_.activate)
            m.hooks_.activate();
    });
}

void UpdateManager::updateSessionWillEnd() {
    onMainThread([](UpdateManager& m) { m.setChecking(false); });
}
