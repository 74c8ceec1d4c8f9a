/*
 * Builds the program's objects, connects them and takes them down again. The constructor works in
 * dependency order: settings, service client and models first, then the dictation road, the
 * windows, the status item and last the delegate, whose hooks reach into all of them. Many lambdas
 * capture the root and look a member up when called, which lets earlier parts refer to later ones
 * such as delegate_. launch() then hands control to the delegate, and requests from a second copy
 * reach it by signal. The destructor takes things apart explicitly because workers, views and
 * shared pointers refer to objects owned here.
 */
#include "app/AppRoot.h"

#include "account/AuthLastError.h"
#include "account/AuthModel.h"
#include "account/AuthService.h"
#include "account/CallbackHandler.h"
#include "account/RealAuthBackend.h"
#include "account/UnconnectedAuthBackend.h"
#include "account/WebAuthInbox.h"
#include "app/AppDelegate.h"
#include "app/DictationRoad.h"
#include "app/QueueRecentSource.h"
#include "app/QuitKey.h"
#include "app/SingleInstance.h"
#include "app/StatusBarController.h"
#include "audio/ActiveTakes.h"
#include "audio/CafRecovery.h"
#include "audio/DefaultInputWatcher.h"
#include "audio/Recorder.h"
#include "cloud/CloudClient.h"
#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "common/MicLog.h"
#include "common/QtTranslations.h"
#include "common/ResourceFolder.h"
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "common/ViewEngine.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "diagnostics/ContactFallbackWindow.h"
#include "diagnostics/ContactMail.h"
#include "diagnostics/ContactPage.h"
#include "diagnostics/DiagCollector.h"
#include "diagnostics/DiagFlow.h"
#include "diagnostics/DiagUploader.h"
#include "dictation/Dictation.h"
#include "dictation/DictationGates.h"
#include "dictation/Hotkey.h"
#include "dictation/Overlay.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/appearance/PortalAppearance.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/cloudkv/FolderKeyValueStore.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/desktop/XdgUrlOpener.h"
#include "platform/foundation/AppInfo.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/keychain/Keychain.h"
#include "platform/loginitem/AutostartEntry.h"
#include "platform/foundation/Text.h"
#include "platform/mail/GioMailLauncher.h"
#include "platform/network/PathMonitor.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/taskbar/X11Taskbar.h"
#include "platform/tray/SniTrayHost.h"
#include "platform/updater/LinuxUpdaterDriver.h"
#include "platform/workspace/DesktopWorkspace.h"
#include "vocabulary/ICloudWords.h"
#include "service/AnnounceFeed.h"
#include "service/AnnounceModel.h"
#include "service/UpdateManager.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/onboarding/Onboarding.h"
#include "window/permissions/Permissions.h"
#include "window/settings/UserSettings.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

// Platform objects handed out by reference or address to the client, the models and the windows.
// They are created in the constructor's initialiser list, before anything in its body can ask for
// one, and must outlive whatever received them.
struct AppRoot::Services {
    PortalAppearance appearance;
    TextLookup texts;
    ProcessLauncher launcher;
    XdgUrlOpener opener;
    SniTrayHost trayHost;
    GioMailLauncher mail;
    Keychain::SecretStore keychain;
    Network::SystemPathMonitor pathMonitor;
};

// What the dictation reads before it starts: the announcement feed's minimum-build gate and the
// microphone as the permissions model last read it (not yet read counts as usable: the recorder
// reports a missing microphone itself).
class ModelGates : public DictationGates {
public:
    ModelGates(const AnnounceModel& announce, const Permissions& permissions)
        : announce_(announce), permissions_(permissions) {}
    bool minimumBuildForced() const override { return announce_.forced(); }
    bool microphoneAuthorized() const override {
        // Read at each call, so a permission that changes while the program runs counts from the
        // next dictation on. States other than these two block it.
        const MicState m = permissions_.micState();
        return m == MicState::authorized || m == MicState::notDetermined;
    }

private:
    // Held by reference: both models must exist before buildRoad() and outlast the gates.
    const AnnounceModel& announce_;
    const Permissions& permissions_;
};

// What the dictation road borrows. The road gets references and bare pointers to these members, so
// this object is made before it and has to stay until the road is gone.
struct AppRoot::RoadServices {
    RoadServices(const AnnounceModel& announce, const Permissions& permissions)
        : sound(makeCanberraSoundPlayer(resourceFolder(QStringLiteral("sounds")))), gates(announce, permissions) {}
    // Declared ahead of workspace, whose initialiser takes it; members are constructed in the
    // order of declaration.
    AtspiAccessibility accessibility;
    DesktopWorkspace workspace{accessibility};
    QtPasteboard pasteboard;
    DictHistory history;  // the standard history file
    std::unique_ptr<SoundPlayer> sound;
    ModelGates gates;
};

// The words object gets the store and a callback that changes the store's folder. That callback
// holds `this`, so the pair must stay at one address, which the owning unique_ptr ensures.
struct AppRoot::VocabularyParts {
    explicit VocabularyParts(Defaults& defaults)
        : words(defaults, store, [this](const QString& folder) { store.setFolder(folder); }) {}
    // Must stay above words: it is then constructed first and destroyed last, and words refers to
    // it throughout.
    FolderKeyValueStore store;
    ICloudWords words;
};

// The sign-in objects as one unit. The model is given both back ends, the one that talks to the
// service and the one that answers at once, and a function that reads the current service status.
class AccountParts {
    // The other options keep their defaults, so a sign-in page has the ten-minute limit.
    static RealAuthBackend::Options realOptions() {
        RealAuthBackend::Options o;
        o.ensureCallbackHandler = CallbackHandler::ensure;
        return o;
    }

public:
    AccountParts(UrlOpener& opener, CloudClient& cloud, Usage& usage)
        : inbox([](const QString& line) { MicLog::write(line); }),
          real(AuthService::cloud(cloud, usage), opener, inbox, lastError, [](const QString& line) { MicLog::write(line); },
               realOptions()),
          model(AuthModel::Collaborators{real, unconnected, [&usage] { return usage.raw(); }, lastError,
                                         [](const QString& line) { MicLog::write(line); }}) {}

    // The order of declaration is the order of construction: inbox and lastError are passed to
    // real, and real, unconnected and lastError to model. Destruction runs the other way, so a
    // session still open in real can take itself out of the inbox.
    WebAuthInbox inbox;
    AuthLastError lastError;
    RealAuthBackend real;
    UnconnectedAuthBackend unconnected;
    AuthModel model;
};

namespace {
void logLine(const QString& line) { MicLog::write(line); }

// No dictation counts as not busy. The update hook that asks this is installed before the road is
// built, so null is a normal case. Recording, thinking and resending count as busy; other phases
// do not.
bool dictationBusy(const Dictation* d) {
    if (!d)
        return false;
    const DictationPhase::Case p = d->phaseValue().c;
    return p == DictationPhase::recording || p == DictationPhase::thinking || p == DictationPhase::resending;
}
}  // namespace

// usage_ is built from *defaults_, so the class has to declare defaults_ first; the order written
// here does not decide it.
AppRoot::AppRoot(SingleInstance& single, QObject* parent)
    : QObject(parent),
      single_(single),
      defaults_(std::make_unique<Defaults>(Defaults::standardFile())),
      usage_(std::make_unique<Usage>(*defaults_)),
      queue_(std::make_unique<QueueStore>(QueueStore::defaultFolder())),
      hotkey_(std::make_unique<Hotkey>()),
      services_(std::make_unique<Services>()) {
    // Comes before the first currentLanguage() below, so that Qt's texts start in the language the
    // user chose.
    L10n::useSettings(defaults_.get());
    // Qt's own texts (shortcut key names, standard dialogs) follow the interface language.
    qtTranslations_ = std::make_unique<QtTranslations>();
    qtTranslations_->use(L10n::currentLanguage());
    defaults_->observe(QStringLiteral("language"), qtTranslations_.get(),
                       [t = qtTranslations_.get()] { t->use(L10n::currentLanguage()); });
    // The shared pointers do not own anything; the destructor clears them while the objects still
    // exist.
    Usage::setShared(usage_.get());
    QueueStore::setShared(queue_.get());
    CloudClient::Config cloud;
    // The service address is read once, here; everything that speaks to the service gets it
    // through the client.
    cloud.apiBase = AppInfo::apiBase();
    // The client receives plain addresses, so the secret store, the settings and the path monitor
    // must outlive it.
    cloud.keychain = &services_->keychain;
    cloud.defaults = defaults_.get();
    cloud.monitor = &services_->pathMonitor;
    cloud.timingFile = NetTiming::defaultFile();
    cloud.log = logLine;
    cloud_ = std::make_unique<CloudClient>(std::move(cloud));
    // One instance shared by the input watcher, the permission reader and the dictation road,
    // which therefore see the same devices.
    audioDevices_ = std::make_shared<PulseAudioDevices>();
    inputWatcher_ = std::make_unique<DefaultInputWatcher>(audioDevices_, logLine);

    theme_ = std::make_unique<Theme>(*defaults_, services_->appearance);
    views_ = std::make_unique<ViewEngine>(*theme_, services_->texts);

    UpdateManager::Hooks updateHooks;
    // Asks for the dictation at each call; until buildRoad() has run the answer is "not busy".
    updateHooks.dictationBusy = [this] { return dictationBusy(dictation()); };
    updateHooks.log = logLine;
    updates_ = std::make_unique<UpdateManager>(std::make_shared<LinuxUpdaterDriver>(), std::move(updateHooks));
    // Built after updates_, which it takes by reference. The fetch function looks up cloud_ when
    // it runs, so the client must still exist at that point.
    announce_ = std::make_unique<AnnounceModel>(*defaults_, *updates_, services_->opener,
                                                [this](std::stop_token st) {
                                                    return AnnounceFeed::fetch(AnnounceFeed::serviceSource(*cloud_), st);
                                                });

    Hotkey& hotkey = *hotkey_;
    // These four functions are all that Permissions sees of the hotkey. Capturing a reference by
    // reference binds to the Hotkey object, not to the local name, so they stay valid after the
    // constructor returns, for as long as hotkey_ keeps that object.
    Permissions::HotkeyLink link{[&hotkey] { return hotkey.hasListenerThread(); }, [&hotkey] { return hotkey.tapOK(); },
                                 [&hotkey] { return hotkey.tapFailed(); }, [&hotkey] { hotkey.start(); }};
    permissions_ = std::make_unique<Permissions>(
        *defaults_, std::make_shared<LinuxPermissionReader>(audioDevices_), services_->launcher, link);

    account_ = std::make_unique<AccountParts>(services_->opener, *cloud_, *usage_);
    // The model can read the status itself, but it learns of a change only through this
    // connection. With the model as receiver, the connection ends when the model does.
    connect(usage_.get(), &Usage::rawChanged, &account_->model,
            [this] { account_->model.applyStatus(usage_->raw()); });

    // Shared ownership lets the hooks below keep the uploader and the collector alive after this
    // scope ends. Sending and remembering use the same uploader.
    auto uploader = std::make_shared<DiagUploader>(DiagUploader::service(*cloud_), *defaults_);
    auto collector = std::make_shared<DiagCollector>(DiagCollector::system(*cloud_, *usage_));
    diag_ = std::make_unique<DiagFlow>(DiagFlow::Hooks{
        [collector] { return collector->collect(); },
        [uploader](const DiagReport& report, std::stop_token st) { return uploader->send(report, st); },
        [uploader](const DiagSendResult& result, const QString& reportId) {
            // Milliseconds become seconds with the fraction kept: 2500 ms is passed as 2.5.
            uploader->remember(result, reportId, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        },
        QGuiApplication::clipboard()});

    // Needs the client, views, updates, announcements and permissions from above. Everything below
    // may rely on dictation() being non-null; the guide and the main window take that pointer once
    // and keep what they get.
    buildRoad();

    vocabulary_ = std::make_unique<VocabularyParts>(*defaults_);
    // A bare pointer into vocabulary_, kept for the window models and the launch hooks; the
    // destructor clears it before the owner goes.
    words_ = &vocabulary_->words;
    // Only becoming active is passed on. The words object is the receiver, so the connection ends
    // with it.
    connect(qApp, &QGuiApplication::applicationStateChanged, words_, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            words_->applicationBecameActive();
    });

    // Made before the contact page, whose mail action may have to show it.
    contactFallback_ = std::make_unique<ContactFallbackWindow>(*views_, AppInfo::supportEmail(),
                                                               QGuiApplication::clipboard());
    contact_ = std::make_unique<ContactPage>(
        *defaults_, *diag_, [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; },
        [this] { openContactMail(); });
    connect(usage_.get(), &Usage::rawChanged, contact_.get(), &ContactPage::refresh);

    // The order of these four matters. The guide needs windows_ and windowActions_, which
    // buildWindows() creates. The status item's actions reach main_ and delegate_ only when
    // clicked, so the delegate may still come last.
    buildWindows();
    defineOnboarding();
    buildStatusItem();
    buildDelegate();

    // Connected once delegate_ exists, since the handler uses it without a check. An address
    // travels from the signal through handleRequest() to the inbox.
    connect(&single_, &SingleInstance::requested, this, [this](const QString& request) {
        delegate_->handleRequest(request, [this](const QString& address) {
            // False means that the address was not a callback or that no sign-in was waiting. The
            // inbox has then logged which; this line adds that it was forwarded, and leaves the
            // address out because it may hold a ticket.
            if (!account_->inbox.deliver(address))
                logLine(QStringLiteral("單一執行：轉來的網址沒有等待中的登入接收"));
        });
    });
}

AppRoot::~AppRoot() {
    // The delegate's worker tasks use the services below it: they end first; windows go before
    // the engine and the models their views show, the road before the services it was given.
    delegate_.reset();
    // The menu's actions call into the delegate and the main window; nothing returns to the event
    // loop between these steps, so none can fire in between.
    status_.reset();
    // The guide's window was defined from *onboarding_, so it closes before that object is
    // destroyed.
    windows_->close(QStringLiteral("onboarding"));
    onboarding_.reset();
    main_.reset();
    windows_.reset();
    contact_.reset();
    contactFallback_.reset();
    words_ = nullptr;
    vocabulary_.reset();
    // Built on the road's resend and dictation objects, so it has to go before road_.
    recent_.reset();
    // Cleared only when it is the road's own dictation; one that someone else has set since is
    // left alone.
    if (Dictation::shared() == &road_->dictation())
        Dictation::setShared(nullptr);
    road_.reset();
    // From here on shared() must not lead to the queue or the usage, which are destroyed with the
    // remaining members after this body.
    QueueStore::setShared(nullptr);
    Usage::setShared(nullptr);
    // Views are gone; the lookup falls back to the system language.
    L10n::useSettings(nullptr);
}

AuthModel& AppRoot::account() const { return account_->model; }
WebAuthInbox& AppRoot::webAuthInbox() const { return account_->inbox; }

// Null before buildRoad() and again as soon as the destructor drops road_. Callers that may run at
// such times ask each time and check the answer.
Dictation* AppRoot::dictation() const { return road_ ? &road_->dictation() : nullptr; }

void AppRoot::buildRoad() {
    // First of all here, because the road below borrows nearly everything in it.
    roadServices_ = std::make_unique<RoadServices>(*announce_, *permissions_);
    RoadServices& r = *roadServices_;
    // The values are matched to the fields of Parts by position: a field added there needs its
    // value at the same place here, and two of compatible type could be swapped without an error.
    road_ = std::make_unique<DictationRoad>(DictationRoad::Parts{
        *cloud_, *defaults_, *usage_, *queue_, r.history, *hotkey_, r.workspace, r.accessibility,
        r.pasteboard, *views_, r.sound.get(), &r.gates, nullptr, audioDevices_, updates_.get()});
    Dictation::setShared(&road_->dictation());
    // Takes the road's own resend and dictation objects, which ties its lifetime to the road. The
    // function it gets clears the client's stored timings.
    recent_ = std::make_unique<QueueRecentSource>(road_->resend(), &road_->dictation(),
                                                  [this] { cloud_->timing().clearAll(); });
}

void AppRoot::openContactMail() {
    // Made anew for each call, with the settings and usage facts gathered at that moment. Rows
    // passed to the callback are shown in a window that belongs to the root, not to this local
    // object.
    ContactMailer mailer(services_->mail, AppInfo::supportEmail(),
                         [this](const QStringList& rows) { contactFallback_->show(rows); });
    (void)mailer.open(ContactMail::systemFacts(*defaults_, DiagCollector::system(*cloud_, *usage_),
                                               double(QDateTime::currentMSecsSinceEpoch()) / 1000.0));
}

// Runs after buildRoad() and buildWindows(): it takes the dictation pointer as it is now and the
// address of the links inside windowActions_.
void AppRoot::defineOnboarding() {
    Onboarding::Hooks hooks;
    hooks.activate = [this] { activate(); };
    hooks.openMain = [this] { openWindow(MainWindow::id); };
    // Asked from the guide's own button: the window goes once that handler has returned.
    hooks.closeGuide = [this] {
        QTimer::singleShot(0, this, [this] { windows_->close(QStringLiteral("onboarding")); });
    };
    hooks.links = &windowActions_->links();
    onboarding_ = std::make_unique<Onboarding>(*defaults_, *permissions_, dictation(), std::move(hooks));
    // The guide's test dictation shows the bar: the guide's buttons stay clear of its band.
    windows_->define(Onboarding::kWindowId,
                     Onboarding::kind(*onboarding_, {Overlay::kBandTop, Overlay::kBandBottom, 0}));
}

void AppRoot::buildStatusItem() {
    // Each function asks for the dictation when called and has a neutral answer without one: idle,
    // 0, an empty text, or no action.
    StatusBarController::DictationLink link;
    link.phase = [this] { return dictation() ? dictation()->phaseValue().c : DictationPhase::idle; };
    link.queueCount = [this] { return dictation() ? dictation()->queueCount() : 0; };
    link.lastText = [this] { return dictation() ? dictation()->lastText() : QString(); };
    link.flashTrHint = [this] {
        if (dictation())
            dictation()->flashTrHint();
    };
    link.showChip = [this](const QString& text) {
        if (dictation())
            dictation()->showChip(text);
    };
    link.refreshQueueCount = [this] {
        if (dictation())
            dictation()->refreshQueueCount();
    };
    link.pasteLast = [this] {
        if (dictation())
            dictation()->pasteLast();
    };
    StatusBarController::Actions actions;
    // The delegate does not exist yet. Capturing the root and reading delegate_ on the click makes
    // that work; capturing delegate_.get() here would store null.
    actions.openMain = [this] { delegate_->reopen(); };
    actions.openHome = [this] {
        // The tab changes first, so the window is already on Home when it is raised or opened.
        main_->nav().setTab(MainNav::home);
        delegate_->reopen();
    };
    actions.contact = [this] { delegate_->contactUs(); };
    // Not waited for: the menu shows the refreshed figures the next time it opens.
    actions.refreshUsage = [this] { delegate_->refreshUsageInBackground(); };
    // One function for the menu item and the key, so both leave the program the same way.
    const auto quit = [] { QCoreApplication::quit(); };
    actions.quit = quit;
    // The key the menu shows beside Quit works in every window of ours.
    quitKey_ = std::make_unique<QuitKey>(quit);
    actions.log = logLine;
    // The panel's colours are not ours to read; the desktop's colour scheme (the portal's, not the
    // program's own appearance setting) is the best guess of them. Only a desktop that prefers
    // light gets the black glyph: GNOME's top bar stays dark whatever the scheme, and GNOME reports
    // its light mode as "no preference", as do desktops without a portal, whose usual panels are dark.
    SystemAppearance* scheme = &services_->appearance;
    actions.dark = [scheme] { return scheme->scheme() != SystemAppearance::Scheme::light; };
    // Asks for the keys held at this moment; the modifiers Qt remembers from its last event may be
    // stale when a click comes from a panel outside our windows.
    actions.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    status_ = std::make_unique<StatusBarController>(*defaults_, *usage_, *announce_, *updates_, services_->trayHost,
                                                    std::move(link), std::move(actions));

    StatusBarController* s = status_.get();
    // Whatever the menu or icon depends on leads to the same slot, which takes no values. A new
    // input to the status item needs its own line here or it will not show until another one
    // changes.
    connect(updates_.get(), &UpdateManager::availableChanged, s, &StatusBarController::inputsChanged);
    connect(updates_.get(), &UpdateManager::dismissedChanged, s, &StatusBarController::inputsChanged);
    connect(announce_.get(), &AnnounceModel::viewChanged, s, &StatusBarController::inputsChanged);
    connect(announce_.get(), &AnnounceModel::offerChanged, s, &StatusBarController::inputsChanged);
    connect(usage_.get(), &Usage::rawChanged, s, &StatusBarController::inputsChanged);
    connect(usage_.get(), &Usage::todayUnitsChanged, s, &StatusBarController::inputsChanged);
    connect(defaults_.get(), &Defaults::changed, s, &StatusBarController::inputsChanged);
    connect(&services_->appearance, &SystemAppearance::changed, s, &StatusBarController::appearanceChanged);
    // Checked only once: without a road at this point, these three connections would never be
    // made.
    if (Dictation* d = dictation()) {
        connect(d, &Dictation::phaseChanged, s, &StatusBarController::inputsChanged);
        connect(d, &Dictation::queueCountChanged, s, &StatusBarController::inputsChanged);
        connect(d, &Dictation::lastTextChanged, s, &StatusBarController::inputsChanged);
    }
}

void AppRoot::buildWindows() {
    // Comes first because windowActions_ takes it by reference further down. It carries the path
    // of the running program, the one a login entry should start.
    loginItem_ = std::make_unique<AutostartEntry>(AppInfo::bundleId(), QCoreApplication::applicationFilePath());
    // Shown until the launch's taskbar step applies the setting.
    taskbar_ = std::make_unique<X11Taskbar>(true);
    windows_ = std::make_unique<AppWindows>(*views_, *defaults_, [](const QString& key) { return L10n::text(key); });
    userSettings_ = std::make_unique<UserSettings>(*defaults_, [] { return L10n::currentLanguage(); });
    WindowActions::Hooks wh;
    wh.openSettings = [this](const QString& pane) { permissions_->openSettings(pane); };
    wh.recheck = [this] { permissions_->recheck(); };
    wh.openOnboarding = [this] {
        activate();
        openWindow(QStringLiteral("onboarding"));
    };
    wh.applyAppearance = [this] { theme_->applyAppearance(); };
    // Computed on request from the current status, so it follows a status that arrives after
    // start.
    wh.deviceCode = [this] { return cloud_->deviceCode(usage_->raw()); };
    // A version of 1.2.3 is shown as "v1.2.3"; appVersion on the next line goes through
    // cleanVersion() instead.
    wh.versionLabel = QStringLiteral("v") + AppInfo::shortVersion();
    wh.appVersion = ContactMail::cleanVersion(AppInfo::shortVersion());
    wh.webPage = WindowActions::productPage(AppInfo::webBase());
    // Asked once, while the windows are built; a recogniser that becomes available later counts
    // from the next start.
    wh.captionsAvailable = LinuxSpeechRecognizer().canRecognize();
    windowActions_ = std::make_unique<WindowActions>(*loginItem_, services_->opener, std::move(wh));
    // Bare pointers to objects owned by the root. The destructor drops main_ before the contact
    // page, the recent list, the words and the road for this reason.
    MainWindow::Models models;
    models.permissions = permissions_.get();
    models.usage = usage_.get();
    models.dictation = dictation();
    models.announce = announce_.get();
    models.updates = updates_.get();
    // Runs long after construction, when delegate_ has been set.
    models.refreshUsage = [this] { delegate_->refreshUsageInBackground(); };
    models.account = &account_->model;
    models.contact = contact_.get();
    models.recent = recent_.get();
    models.termsSync = words_;
    main_ = std::make_unique<MainWindow>(*windows_, *userSettings_, *windowActions_, std::move(models));
}

void AppRoot::activate() {
    // The front window of ours, if any, asks the window manager for the focus.
    for (const QString& id : windows_->openIds()) {
        // Every open window is raised, in the order openIds() gives, so the last one asks for the
        // focus last. With no window open, nothing happens.
        if (QQuickWindow* w = windows_->find(id)) {
            w->raise();
            w->requestActivate();
        }
    }
}

// The main window opens through its own object, other ids through windows_. An id that yields no
// window is logged and returns false; otherwise the window, new or already open, comes to the
// front.
bool AppRoot::openWindow(const QString& id) {
    QQuickWindow* w = id == MainWindow::id ? main_->open() : windows_->open(id);
    if (!w) {
        logLine(QStringLiteral("視窗：") + id + QStringLiteral(" 打不開"));
        return false;
    }
    w->raise();
    w->requestActivate();
    return true;
}

// Connects the delegate's steps to the real objects. refreshUsage, drainQueue, queueFiles and
// handedOut run on workers and must not touch windows or views; the delegate calls the other hooks
// on the main thread.
void AppRoot::buildDelegate() {
    AppDelegate::Hooks h;
    h.migrateOutputLanguage = [this](const QString& language) { Tr::migrate(*defaults_, language); };
    h.recoverBackups = [this] {
        DefaultsCafFailStore failures(*defaults_);
        // The language is worked out when this runs. didFinishLaunching() calls the migration hook
        // first, so recovered recordings get the migrated setting.
        CafRecovery::run(Recorder::backupFolder(), *queue_, ActiveTakes::snapshot(),
                         QDateTime::currentDateTimeUtc(), Tr::effectiveLanguage(*defaults_, usage_->raw()), failures, Paths::privateTempFolder());
    };
    h.cleanQueue = [this] { road_->cleanQueue(); };
    h.installStatusItem = [this] { status_->install(); };
    h.verifyStatusItem = [this] { status_->verifyItem(); };
    h.startUpdates = [this] { updates_->start(); };
    h.startAnnouncements = [this] { announce_->start(); };
    h.startVocabularySync = [this] { words_->start(); };
    h.wireHotkey = [this] { road_->start(); };
    h.startPermissions = [this] { permissions_->start(); };
    h.refreshPermissions = [this] { permissions_->refresh(); };
    // Speech recognition and the microphone are never undecided here: nothing to ask.
    h.speechAuthorization = [] { return 2; };
    // Neither this 3 nor the 2 above equals kNotDetermined (0), so launchTask() skips both
    // questions and the 3-second wait and goes straight to the network step. That is why
    // requestSpeech and requestMic can stay unset.
    h.micAuthorization = [] { return 3; };
    h.refreshUsage = [this](std::stop_token st) { return Cloud::refreshUsage(*cloud_, *usage_, st); };
    // Asked from a worker once the status refresh answered, and run there to its end: the launch
    // sets the queue count and shows the pending-resend card only after the drain.
    h.drainQueue = [road = road_.get()](std::stop_token st, bool send) { road->drainQueue(st, send); };
    // The road's address is taken now instead of reading road_ from a worker. It stays valid
    // because the destructor resets the delegate, which waits for its workers, before the road.
    h.queueFiles = [road = road_.get()] { return road->resend().notSentCount(); };
    h.handedOut = [road = road_.get()] { return road->resend().handedOutCount(); };
    h.online = [this] { return usage_->online(); };
    h.setQueueCount = [this](int n) {
        if (Dictation* d = dictation())
            d->setQueueCount(n);
    };
    h.refreshQueueCount = [this] {
        if (Dictation* d = dictation())
            d->refreshQueueCount();
    };
    h.settingsProblem = [this](const std::optional<FileProblem>& problem) {
        if (Dictation* d = dictation())
            d->noteSettings(problem);
    };
    h.activate = [this] { activate(); };
    h.openWindow = [this](const QString& id) { return openWindow(id); };
    h.mainWindowExists = [this] { return windows_->find(MainWindow::id) != nullptr; };
    h.mainWindowVisible = [this] {
        QQuickWindow* w = windows_->find(MainWindow::id);
        // Qt can report a minimised window as visible, so that state is ruled out separately.
        // applyDock() then does not bring back a window the user had put away.
        return w && w->isVisible() && w->visibility() != QWindow::Minimized;
    };
    h.raiseMainWindow = [this] {
        if (QQuickWindow* w = windows_->find(MainWindow::id)) {
            // Only a minimised window is restored; showNormal() on a maximised one would shrink
            // it.
            if (w->visibility() == QWindow::Minimized)
                w->showNormal();
            w->raise();
            w->requestActivate();
        }
    };
    h.setMainTab = [this](const QString& tab) { main_->nav().setTab(tab); };
    h.taskbarShown = [this] { return taskbar_->shown(); };
    h.setTaskbarShown = [this](bool shown) { taskbar_->setShown(shown); };
    // An entry that is present but switched off is not "notRegistered", so the launch does not
    // enable it again.
    h.loginItemExists = [this] { return loginItem_->state() != LoginItem::State::notRegistered; };
    h.registerLoginItem = [this] { return loginItem_->enable(); };
    h.log = logLine;
    delegate_ = std::make_unique<AppDelegate>(*defaults_, std::move(h));
}

void AppRoot::launch(bool launchedAsLoginItem, bool openContact) {
    // Done before the delegate looks at the login item, so that the default step finds an entry
    // already pointing at this program.
    followMovedProgram();
    // A failure here does not stop the launch; only the watching of default input changes is lost.
    if (!inputWatcher_->start())
        // Not a mic.log line: the recorder's own lines say when the sound server is away.
        SystemLog::write(QStringLiteral("app"), QStringLiteral("default input changes cannot be watched (no sound server)"));
    delegate_->didFinishLaunching(launchedAsLoginItem, openContact);
}

void AppRoot::followMovedProgram() {
    // Start at login stays on across a move of the program (an install, then the build folder
    // deleted): an entry naming a program that is gone names this one.
    if (auto* entry = dynamic_cast<AutostartEntry*>(loginItem_.get())) {
        // Three results: an error is logged, a non-empty path is the vanished program that was
        // replaced, and an empty one means nothing changed and logs nothing. Paths and error texts
        // lose their control characters first, so that a line break in a file name cannot split
        // the log line.
        const Result<QString> followed = entry->followThisProgram();
        if (!followed.ok())
            logLine(QStringLiteral("登入項目：開機啟動指向的程式已不在，也沒能改指向這一份（") + Text::replaceControlCharacters(followed.error().describe()) +
                    QStringLiteral("）"));
        else if (!followed.value().isEmpty())
            logLine(QStringLiteral("登入項目：開機啟動指向的 ") + Text::replaceControlCharacters(followed.value()) +
                    QStringLiteral(" 已不在，改指向這一份 ") +
                    Text::replaceControlCharacters(QCoreApplication::applicationFilePath()));
    }
    // The address handler a copy run from its build folder registered goes once an installed
    // entry takes the scheme or its program is gone.
    CallbackHandler::tidy();
}
