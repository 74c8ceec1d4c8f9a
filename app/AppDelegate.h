#pragma once
// The program's launch: the launch sequence once this copy is the only one, the launch task that
// starts the long-lived services, wires the hotkey, opens the first window and sends what waits in
// the queue, and the 30-second tick that keeps the service status fresh, resends queued
// recordings when the service is back and stores the texts handed out while the history could keep
// none. Also the "Dock" policy (our windows' taskbar presence),
// the login item, and the requests a second launch forwards: reopen and contact.
//
// Every collaborator comes in through Hooks, so tests run the sequence against fakes. Main thread.
#include "platform/foundation/FileProblem.h"
#include "platform/foundation/Result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class Defaults;
class Task;
class QTimer;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kDockStepMs = 500;
    static constexpr int kVerifyItemMs = 800;
    static constexpr int kRefrontMs = 150;
    static constexpr int kTickMs = 30000;
    static constexpr int kMicAskDelayMs = 3000;
    // Speech and capture authorisation values (the platform's: 0 is "not determined").
    static constexpr int kNotDetermined = 0;

    struct Hooks {
        // Launch sequence.
        std::function<void(const QString& uiLanguage)> migrateOutputLanguage;  // Tr::migrate
        std::function<void()> recoverBackups;     // backups → queue
        std::function<void()> cleanQueue;         // prune the queue
        std::function<void()> installStatusItem;
        std::function<void()> verifyStatusItem;
        // Launch task.
        std::function<void()> startUpdates;
        std::function<void()> startAnnouncements;
        std::function<void()> startVocabularySync;
        std::function<void()> wireHotkey;
        std::function<void()> startPermissions;
        std::function<void()> refreshPermissions;
        std::function<int()> speechAuthorization;
        std::function<void(std::function<void()> done)> requestSpeech;
        std::function<int()> micAuthorization;
        std::function<void(std::function<void()> done)> requestMic;
        // Any thread (worker tasks).
        std::function<bool(std::stop_token)> refreshUsage;  // Cloud::refreshUsage
        // `send` false: no request, only the texts handed out before go into the history.
        std::function<void(std::stop_token, bool send)> drainQueue;
        std::function<int()> queueFiles;                    // recordings waiting to be sent
        std::function<int()> handedOut;                     // recordings whose text waits for the history
        // Main thread.
        std::function<bool()> online;                       // Usage::online
        std::function<void(int)> setQueueCount;
        std::function<void()> refreshQueueCount;
        // What keeps the settings file from being saved (none once it is), from the end of the
        // launch task on and after every change of a setting; the user is told once.
        std::function<void(const std::optional<FileProblem>&)> settingsProblem;
        // Windows.
        std::function<void()> activate;                     // bring the program to the front
        std::function<bool(const QString& id)> openWindow;  // AppWindows::open
        // The main window: whether it exists and is shown; raise (restoring a minimised one).
        std::function<bool()> mainWindowVisible;
        std::function<bool()> mainWindowExists;
        std::function<void()> raiseMainWindow;
        std::function<void(const QString& tab)> setMainTab;
        // Taskbar presence ("Dock icon") and login item.
        std::function<bool()> taskbarShown;
        std::function<void(bool)> setTaskbarShown;
        // Whether an entry of ours is there, on or switched off by the user.
        std::function<bool()> loginItemExists;
        std::function<Status()> registerLoginItem;
        std::function<void(const QString&)> log;  // mic.log
    };

    AppDelegate(Defaults& defaults, Hooks hooks, QObject* parent = nullptr);
    // Cancels the tasks still running and waits for them.
    ~AppDelegate() override;

    // Steps 5 to 13 of the launch, run by the primary copy once the graph is built. openContact:
    // the command line asked for the contact page (the desktop action with no copy running); it
    // opens once the launch has opened its first window.
    void didFinishLaunching(bool launchedAsLoginItem, bool openContact = false);

    void dockStep();
    void applyDock(bool showDock);
    void applyLoginItemDefault();
    // A forwarded second launch ("reopen") and the desktop action "contact".
    void reopen();
    void contactUs();
    // A request a second copy forwarded: "reopen", "contact", or an address for `openUrl`.
    void handleRequest(const QString& request, const std::function<void(const QString&)>& openUrl);

    void launchTask(bool launchedAsLoginItem);
    // A service-status refresh on a worker, not waited for (the status menu opening).
    void refreshUsageInBackground();
    void periodicTick();

    bool launchTaskDone() const { return launchDone_; }
    int ticksStarted() const { return ticksStarted_; }
    // Waits for the launch task's and ticks' worker tasks (tests, shutdown).
    void waitForTasks();

signals:
    void launchTaskFinished();
    void tickFinished();

private:
    void launchTaskNetwork(bool onboarded);
    void watchSettings();
    void runWorker(std::function<void(std::stop_token)> work, std::function<void()> thenOnMain);

    Defaults& defaults_;
    Hooks hooks_;
    QTimer* timer_ = nullptr;
    bool launchDone_ = false;
    bool settingsWatched_ = false;
    int ticksStarted_ = 0;
    std::vector<std::shared_ptr<Task>> tasks_;
};
