#pragma once
// The one object that talks to the software-update driver. It republishes what the interface
// shows about updates, and holds the driver's relaunch while a dictation is recorded, transcribed
// or resent, releasing it when the dictation session reports that nothing is busy any more.
#include "platform/updater/UpdaterDelegate.h"
#include "service/RelaunchGate.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class UpdaterDriver;

class UpdateManager : public QObject, public UpdaterDelegate {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString newVersion READ newVersion NOTIFY newVersionChanged)
    Q_PROPERTY(bool dismissed READ dismissed WRITE setDismissed NOTIFY dismissedChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    // Invalid while there was no check.
    Q_PROPERTY(QDateTime lastCheck READ lastCheck NOTIFY lastCheckChanged)
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)
    Q_PROPERTY(bool autoChecks READ autoChecks NOTIFY autoChecksChanged)
    Q_PROPERTY(bool autoDownload READ autoDownload NOTIFY autoDownloadChanged)
    Q_PROPERTY(bool postponedForRecording READ postponedForRecording NOTIFY postponedForRecordingChanged)
    Q_PROPERTY(bool readyToInstallOnQuit READ readyToInstallOnQuit NOTIFY readyToInstallOnQuitChanged)

public:
    struct Hooks {
        // True while the dictation is busy: its phase is recording, thinking or resending.
        std::function<bool()> dictationBusy;
        // Brings this program to the front (default: nothing).
        std::function<void()> activate;
        std::function<void(const QString&)> log;  // default: mic.log
        std::function<QDateTime()> now;           // default: the current time
    };

    // Makes the manager the driver's delegate; the driver makes no check before start.
    UpdateManager(std::shared_ptr<UpdaterDriver> driver, Hooks hooks, QObject* parent = nullptr);
    ~UpdateManager() override;

    bool available() const { return available_; }
    QString newVersion() const { return newVersion_; }
    bool dismissed() const { return dismissed_; }
    bool checking() const { return checking_; }
    QDateTime lastCheck() const { return lastCheck_; }
    QString result() const { return result_; }
    bool autoChecks() const { return autoChecks_; }
    bool autoDownload() const { return autoDownload_; }
    bool postponedForRecording() const { return postponedForRecording_; }
    bool readyToInstallOnQuit() const { return readyToInstallOnQuit_; }
    bool started() const { return started_; }
    bool holdsRelaunch() const { return bool(gate_.pending); }
    // Whether the driver would start a check now.
    Q_INVOKABLE bool canCheckForUpdates() const;

    // Once: starts the driver, copies its settings, writes the start line.
    Q_INVOKABLE void start();
    Q_INVOKABLE void refreshSettings();
    // A user-started check; nothing before start.
    Q_INVOKABLE void checkNow();
    // "auto" switches automatic downloads on, any other text off.
    Q_INVOKABLE void setAutoDownload(const QString& mode);
    Q_INVOKABLE void setAutoChecks(bool on);
    // Main thread, after every phase change of the dictation.
    void setDictationBusy(bool busy);
    // The "later" choice of the update card.
    void setDismissed(bool dismissed);

    // The driver's callbacks.
    void updaterDidFindValidUpdate(const QString& displayVersion) override;
    void updaterDidNotFindUpdate() override;
    void updaterDidAbort(const Error& error) override;
    void updaterDidFinishCycle() override;
    bool updaterShouldPostponeRelaunch(std::function<void()> relaunch) override;
    bool updaterWillInstallOnQuit(std::function<void()> installNow) override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool standardShouldHandleShowingScheduledUpdate() override { return false; }
    void standardWillHandleShowingUpdate(bool handleShowingUpdate, const QString& displayVersion) override;
    void updateDidReceiveUserAttention() override {}
    void updateSessionWillEnd() override;

signals:
    void availableChanged();
    void newVersionChanged();
    void dismissedChanged();
    void checkingChanged();
    void lastCheckChanged();
    void resultChanged();
    void autoChecksChanged();
    void autoDownloadChanged();
    void postponedForRecordingChanged();
    void readyToInstallOnQuitChanged();

private:
    // Runs fn on the main thread while the manager exists.
    void onMainThread(std::function<void(UpdateManager&)> fn);
    void setAvailable(bool v);
    void setNewVersion(const QString& v);
    void setChecking(bool v);
    void setLastCheck(const QDateTime& v);
    void setResult(const QString& v);
    void log(const QString& line);

    std::shared_ptr<UpdaterDriver> driver_;
    Hooks hooks_;
    QPointer<UpdateManager> self_;

    bool available_ = false;
    QString newVersion_;
    bool dismissed_ = false;
    bool checking_ = false;
    QDateTime lastCheck_;
    QString result_;
    bool autoChecks_ = true;
    bool autoDownload_ = false;
    bool postponedForRecording_ = false;
    bool readyToInstallOnQuit_ = false;
    RelaunchGate gate_;
    bool started_ = false;
};
