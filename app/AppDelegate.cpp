/*
 * Runs the program's start and its recurring work through optional hooks, so the order of steps
 * lives here and the work itself elsewhere. didFinishLaunching() does the quick steps at once and
 * leaves the rest to timers; the launch task it posts starts the services, opens a window and ends
 * in one network pass. Network and queue work goes through runWorker(), which runs a job on a
 * worker and its completion on the main thread, and keeps the tasks so that the destructor can
 * cancel and join them. Worker jobs carry their own copies of the hooks they call; the completions
 * use the object itself.
 */
#include "app/AppDelegate.h"

#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"

#include <QPointer>
#include <QTimer>

namespace {
// Hooks may be left empty, and calling an empty std::function throws, so hooks without arguments
// go through this check.
template <class F>
void call(const F& f) {
    if (f)
        f();
}
}  // namespace

AppDelegate::AppDelegate(Defaults& defaults, Hooks hooks, QObject* parent)
    : QObject(parent), defaults_(defaults), hooks_(std::move(hooks)) {
    // Filled in once here so that the log calls further down need no check of their own.
    if (!hooks_.log)
        hooks_.log = [](const QString&) {};
}

AppDelegate::~AppDelegate() {
    // All tasks are told to stop before the first wait, so they wind down side by side instead of
    // one after another.
    for (const auto& t : tasks_)
        t->cancel();
    waitForTasks();
}

void AppDelegate::waitForTasks() {
    for (const auto& t : tasks_)
        t->wait();
}

// `work` runs on the worker, `thenOnMain` on the main thread afterwards. The completions hold a
// bare `this`, so the QPointer is tested on the main thread just before they run. A task asked to
// stop skips its completion, and with it signals such as tickFinished().
void AppDelegate::runWorker(std::function<void(std::stop_token)> work, std::function<void()> thenOnMain) {
    // Finished tasks are dropped when the next one starts; otherwise the list would grow with
    // every tick.
    std::erase_if(tasks_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    QPointer<AppDelegate> self(this);
    tasks_.push_back(Task::run([work = std::move(work), then = std::move(thenOnMain), self](std::stop_token st) {
        work(st);
        if (st.stop_requested())
            return;
        onMain([then, self] {
            if (self)
                then();
        });
    }));
}

// The steps up to the login item run before this returns, and recovered backups enter the queue
// before it is pruned. The rest is timed from here: the launch task on the next pass of the event
// loop, the taskbar step at 500 ms, the status item check about 800 ms after that (roughly 1300
// ms), the first tick at 30 s.
void AppDelegate::didFinishLaunching(bool launchedAsLoginItem, bool openContact) {
    // An interface language outside the supported ones migrates as English; the setting stays.
    QString language = L10n::currentLanguage();
    if (!L10n::isSupported(language))
        language = QStringLiteral("en");
    if (hooks_.migrateOutputLanguage)
        hooks_.migrateOutputLanguage(language);
    call(hooks_.recoverBackups);
    call(hooks_.cleanQueue);
    call(hooks_.installStatusItem);
    QTimer::singleShot(kDockStepMs, this, &AppDelegate::dockStep);
    applyLoginItemDefault();
    QTimer::singleShot(0, this, [this, launchedAsLoginItem, openContact] {
        launchTask(launchedAsLoginItem);
        if (openContact)
            contactUs();
    });
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &AppDelegate::periodicTick);
    timer_->start();
    // The settings page only writes "showDock"; the shell applies it.
    defaults_.observe(QStringLiteral("showDock"), this, [this] {
        // A setting that was never stored counts as shown, here as in dockStep().
        applyDock(defaults_.getBool(QStringLiteral("showDock")).value_or(true));
    });
}

// The services start ahead of the onboarding test, so a first run has them too. Each path reaches
// launchTaskNetwork() exactly once: directly, or from the microphone timer.
void AppDelegate::launchTask(bool launchedAsLoginItem) {
    call(hooks_.startUpdates);
    call(hooks_.startAnnouncements);
    call(hooks_.startVocabularySync);
    call(hooks_.wireHotkey);
    call(hooks_.startPermissions);

    const bool onboarded = defaults_.getBool(QStringLiteral("onboarded")).value_or(false);
    if (!onboarded) {
        call(hooks_.activate);
        if (hooks_.openWindow)
            hooks_.openWindow(QStringLiteral("onboarding"));
        // False leaves out refreshQueueCount while the guide is open; the plain count is still
        // set.
        launchTaskNetwork(false);
        return;
    }
    if (!launchedAsLoginItem) {
        call(hooks_.activate);
        if (hooks_.openWindow)
            hooks_.openWindow(QStringLiteral("main"));
    }
    // Only a stored false switches captions off.
    const QVariant subtitles = defaults_.object(QStringLiteral("subtitles"));
    // The stored type matters: a missing value or the text "false" leaves captions on, while a
    // boolean false turns them off.
    const bool captionsOn = !(subtitles.typeId() == QMetaType::Bool && !subtitles.toBool());
    if (captionsOn && hooks_.speechAuthorization && hooks_.speechAuthorization() == kNotDetermined && hooks_.requestSpeech)
        hooks_.requestSpeech(hooks_.refreshPermissions);

    const bool micAsked = defaults_.getBool(QStringLiteral("micAutoAsked")).value_or(false);
    if (!micAsked && hooks_.micAuthorization && hooks_.micAuthorization() == kNotDetermined) {
        QTimer::singleShot(kMicAskDelayMs, this, [this] {
            // Marked when the question is due, not when it is scheduled: quitting within the 3
            // seconds leaves it for the next launch.
            defaults_.set(QStringLiteral("micAutoAsked"), true);
            if (hooks_.requestMic)
                hooks_.requestMic(hooks_.refreshPermissions);
            launchTaskNetwork(true);
        });
        return;
    }
    launchTaskNetwork(true);
}

void AppDelegate::launchTaskNetwork(bool onboarded) {
    auto refresh = hooks_.refreshUsage;
    auto drain = hooks_.drainQueue;
    runWorker(
        [refresh, drain](std::stop_token st) {
            // The queue is sent only when the refresh reports success; a failed one leaves the
            // recordings for a later tick.
            if (refresh && refresh(st) && drain)
                drain(st, true);
        },
        [this, onboarded] {
            if (hooks_.setQueueCount && hooks_.queueFiles)
                hooks_.setQueueCount(hooks_.queueFiles());
            if (onboarded)
                call(hooks_.refreshQueueCount);
            // After the pending-resend card, which a notice on the bar would hold back.
            watchSettings();
            // Set before the signal, so a slot that asks launchTaskDone() already gets true.
            launchDone_ = true;
            emit launchTaskFinished();
        });
}

void AppDelegate::watchSettings() {
    if (!hooks_.settingsProblem || settingsWatched_)
        return;
    // Keeps a second run of the launch task from connecting twice and reporting each change
    // double.
    settingsWatched_ = true;
    hooks_.settingsProblem(defaults_.saveProblem());
    // A write that fails later (the disk filled meanwhile) is told when it happens.
    connect(&defaults_, &Defaults::changed, this, [this] { hooks_.settingsProblem(defaults_.saveProblem()); });
}

void AppDelegate::refreshUsageInBackground() {
    auto refresh = hooks_.refreshUsage;
    runWorker(
        [refresh](std::stop_token st) {
            if (refresh)
                (void)refresh(st);  // the service client keeps and logs what it got
        },
        [] {});
}

void AppDelegate::periodicTick() {
    ++ticksStarted_;
    // Read on the main thread and passed by value; the worker does not ask for it again.
    const bool online = hooks_.online ? hooks_.online() : false;
    auto refresh = hooks_.refreshUsage;
    auto drain = hooks_.drainQueue;
    auto files = hooks_.queueFiles;
    auto handed = hooks_.handedOut;
    runWorker(
        [online, refresh, drain, files, handed](std::stop_token st) {
            const int count = files ? files() : 0;
            // A text handed out while the history could keep nothing needs no request, only a
            // history that saves again: every tick tries, whatever the count of not sent shows.
            const int toStore = handed ? handed() : 0;
            // Nothing to send and the service answered last time: nothing to ask.
            if (count == 0 && online) {
                if (toStore > 0 && drain)
                    drain(st, false);
                return;
            }
            // Reached when something waits or the service was last seen offline. With 3 recordings
            // and a failed refresh, nothing is drained if no text is to be stored, while one such
            // text gives drain(st, false). A refresh that succeeds gives drain(st, true), even
            // with a count of 0.
            const bool reached = refresh && refresh(st);
            if (drain && (reached || toStore > 0))
                drain(st, reached);
        },
        [this] { emit tickFinished(); });
}

void AppDelegate::dockStep() {
    applyDock(defaults_.getBool(QStringLiteral("showDock")).value_or(true));
    QTimer::singleShot(kVerifyItemMs, this, [this] { call(hooks_.verifyStatusItem); });
}

// Does nothing when the taskbar already matches the setting, so repeated calls are harmless. Only
// hiding needs the extra work of bringing the windows back to the front.
void AppDelegate::applyDock(bool showDock) {
    if (!hooks_.taskbarShown || !hooks_.setTaskbarShown)
        return;
    const bool shown = hooks_.taskbarShown();
    if (showDock) {
        if (!shown)
            hooks_.setTaskbarShown(true);
        return;
    }
    if (!shown)
        return;
    // Taken before hiding, because the second refront runs 150 ms later and must act on how the
    // window stood at the start.
    const bool front = hooks_.mainWindowVisible && hooks_.mainWindowVisible();
    const auto refront = [this, front] {
        call(hooks_.activate);
        if (front)
            call(hooks_.raiseMainWindow);
    };
    refront();
    hooks_.setTaskbarShown(false);
    QTimer::singleShot(kRefrontMs, this, refront);
}

void AppDelegate::applyLoginItemDefault() {
    if (defaults_.getBool(QStringLiteral("loginItemDefaulted")).value_or(false))
        return;
    // Stored before the checks below, so finding an entry or having no hook also uses up the one
    // offer.
    defaults_.set(QStringLiteral("loginItemDefaulted"), true);
    // Only where there is no entry at all: one the user switched off (new or reset settings
    // notwithstanding) stays off, one that is on needs nothing.
    if (hooks_.loginItemExists && hooks_.loginItemExists())
        return;
    if (!hooks_.registerLoginItem)
        return;
    const Status s = hooks_.registerLoginItem();
    // Not retried on later launches: the default is offered once.
    if (!s)
        hooks_.log(QStringLiteral("登入項目：預設開機啟動沒設成功（") + s.error().describe() + QStringLiteral("）"));
}

void AppDelegate::reopen() {
    if (hooks_.mainWindowExists && hooks_.mainWindowExists()) {
        call(hooks_.raiseMainWindow);
        call(hooks_.activate);
        return;
    }
    call(hooks_.activate);
    if (hooks_.openWindow)
        hooks_.openWindow(QStringLiteral("main"));
}

void AppDelegate::contactUs() {
    // The tab is chosen before the window opens, so a new window comes up on it.
    if (hooks_.setMainTab)
        hooks_.setMainTab(QStringLiteral("聯絡我們"));
    call(hooks_.activate);
    if (hooks_.openWindow)
        hooks_.openWindow(QStringLiteral("main"));
}

void AppDelegate::handleRequest(const QString& request, const std::function<void(const QString&)>& openUrl) {
    if (request == QLatin1String("reopen"))
        return reopen();
    if (request == QLatin1String("contact"))
        return contactUs();
    if (request.startsWith(QLatin1String("shuojian:"), Qt::CaseInsensitive)) {
        if (openUrl)
            openUrl(request);
        return;
    }
    // Not echoed: it came from outside and may be anything.
    hooks_.log(QStringLiteral("單一執行：另一份傳來看不懂的要求，不理會"));
}
