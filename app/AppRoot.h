#pragma once
// The composition root: the one place that builds the program's object graph, once, at launch,
// from constructors, and connects it. Everything the program runs on is a member here, in the
// order it is built; members are destroyed in reverse, so nothing outlives what it uses. The few
// instances with a process-wide accessor are made here and registered with their class.
//
// Built by main() only in the copy that holds the single-instance lock.
#include <QObject>
#include <QString>

#include <memory>

class AccountParts;
class ContactFallbackWindow;
class ContactPage;
class DictationRoad;
class ICloudWords;
class Onboarding;
class QueueRecentSource;
class AnnounceModel;
class AppWindows;
class AppDelegate;
class AudioDevices;
class AuthModel;
class CloudClient;
class Defaults;
class DefaultInputWatcher;
class DiagFlow;
class Dictation;
class Hotkey;
class LoginItem;
class MainWindow;
class Permissions;
class QueueStore;
class QtTranslations;
class QuitKey;
class SingleInstance;
class StatusBarController;
class Taskbar;
class Theme;
class TrayHost;
class UpdateManager;
class UserSettings;
class ViewEngine;
class WindowActions;
class Usage;
class WebAuthInbox;

class AppRoot : public QObject {
    Q_OBJECT
public:
    explicit AppRoot(SingleInstance& single, QObject* parent = nullptr);
    ~AppRoot() override;

    // The launch sequence from the output-language migration on; openContact: then the contact
    // page (the command line's --contact).
    void launch(bool launchedAsLoginItem, bool openContact = false);

    Defaults& defaults() const { return *defaults_; }
    CloudClient& cloud() const { return *cloud_; }
    Theme& theme() const { return *theme_; }
    ViewEngine& views() const { return *views_; }
    StatusBarController& statusBar() const { return *status_; }
    AppDelegate& delegate() const { return *delegate_; }
    Permissions& permissions() const { return *permissions_; }
    AnnounceModel& announce() const { return *announce_; }
    UpdateManager& updates() const { return *updates_; }
    AuthModel& account() const;
    WebAuthInbox& webAuthInbox() const;
    DiagFlow& diagnostics() const { return *diag_; }
    AppWindows& windows() const { return *windows_; }
    Dictation* dictation() const;
    DictationRoad& road() const { return *road_; }
    ICloudWords& vocabularySync() const { return *words_; }
    ContactPage& contact() const { return *contact_; }
    Onboarding& onboarding() const { return *onboarding_; }

private:
    // At launch: entries of the user's that name a program that is gone follow this one.
    void followMovedProgram();
    struct Services;
    struct RoadServices;
    struct VocabularyParts;
    void buildStatusItem();
    void buildDelegate();
    void buildRoad();
    void buildWindows();
    void defineOnboarding();
    void openContactMail();
    bool openWindow(const QString& id);
    void activate();

    SingleInstance& single_;
    std::unique_ptr<Defaults> defaults_;  // the user's settings store (also the text lookup's)
    std::unique_ptr<QtTranslations> qtTranslations_;  // Qt's own texts in the interface language
    std::unique_ptr<Usage> usage_;        // the service status (registered as Usage::shared)
    std::unique_ptr<QueueStore> queue_;   // the resend queue folder (registered as QueueStore::shared)
    std::unique_ptr<Hotkey> hotkey_;      // the global hotkey and its listener thread
    std::unique_ptr<Services> services_;  // platform services (appearance, launcher, opener, tray host)
    std::unique_ptr<CloudClient> cloud_;   // the service client: address, sessions, device id, timing
    std::shared_ptr<AudioDevices> audioDevices_;  // the sound server's device facts
    std::unique_ptr<DefaultInputWatcher> inputWatcher_;
    std::unique_ptr<Theme> theme_;
    std::unique_ptr<ViewEngine> views_;  // the QML engine, made when a window or the bar needs it
    std::unique_ptr<UpdateManager> updates_;
    std::unique_ptr<AnnounceModel> announce_;
    std::unique_ptr<Permissions> permissions_;
    std::unique_ptr<AccountParts> account_;
    std::unique_ptr<DiagFlow> diag_;
    std::unique_ptr<RoadServices> roadServices_;  // workspace, accessibility, pasteboard, sound, gates
    std::unique_ptr<DictationRoad> road_;
    std::unique_ptr<QueueRecentSource> recent_;
    std::unique_ptr<VocabularyParts> vocabulary_;  // the shared-folder store the sync reads and writes
    ICloudWords* words_ = nullptr;                 // owned by vocabulary_
    std::unique_ptr<ContactFallbackWindow> contactFallback_;
    std::unique_ptr<ContactPage> contact_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<Taskbar> taskbar_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<UserSettings> userSettings_;
    std::unique_ptr<WindowActions> windowActions_;
    std::unique_ptr<MainWindow> main_;
    std::unique_ptr<Onboarding> onboarding_;
    std::unique_ptr<StatusBarController> status_;
    std::unique_ptr<QuitKey> quitKey_;  // Ctrl+Q in our windows, as the menu's Quit
    std::unique_ptr<AppDelegate> delegate_;
};
