#pragma once
// The tray item and its menu. The item shows the drawn microphone (MenuBarIcon) for the dictation
// state, the output-language label when translation is on and the attention dot; its image is
// redrawn only when that state changes. A left click cycles the output language when there is
// more than one to cycle through, otherwise it pops the menu up at the pointer; every other click
// shows the menu, which the panel draws from the menu exported over D-Bus.
//
// Qt decides once per process whether a tray exists, so the item is made only once the desktop's
// tray host is on the bus; until then (and without one at all) the program works through the
// hotkey alone and says so in the log. Main thread only.
#include "app/MenuBarIcon.h"
#include "dictation/DictationPhase.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AnnounceModel;
class Defaults;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TrayHost;
class UpdateManager;
class Usage;

class StatusBarController : public QObject {
    Q_OBJECT
public:
    // What the item uses of the dictation controller.
    struct DictationLink {
        std::function<DictationPhase::Case()> phase;
        std::function<int()> queueCount;
        std::function<QString()> lastText;
        std::function<void()> flashTrHint;
        std::function<void(const QString&)> showChip;
        std::function<void()> refreshQueueCount;
        std::function<void()> pasteLast;
    };
    // What the menu's commands do beyond the models.
    struct Actions {
        std::function<void()> openMain;     // activate, open the main window
        // The main window on its home page, whose announcement card shows a download page no
        // browser could open (openMain when not given).
        std::function<void()> openHome;
        std::function<void()> contact;      // the main window on its contact page
        std::function<void()> refreshUsage; // starts a service-status refresh, does not wait
        std::function<void()> quit;
        std::function<void(const QString&)> log;  // mic.log
        std::function<bool()> dark;              // whether the panel is dark (icon and menu colours)
        std::function<Qt::KeyboardModifiers()> modifiers;  // held now (Control-click)
    };

    static constexpr int kLengthWithLabel = 57;
    static constexpr int kLengthWithoutLabel = 26;
    static constexpr int kTitleLimit = 24;
    // How long a missing tray host is waited for before the log says so (it is still used when it
    // comes later).
    static constexpr int kHostGraceMs = 10000;
    // How long the geometry line waits for the item's registration after it was made.
    static constexpr int kRegisterWaitMs = 2000;
    static constexpr int kRegisterPollMs = 50;

    StatusBarController(Defaults& defaults, Usage& usage, AnnounceModel& announce, UpdateManager& updates,
                        TrayHost& host, DictationLink dictation, Actions actions, QObject* parent = nullptr);
    ~StatusBarController() override;

    // Once at launch: makes the item now when a tray host is there, else when one appears.
    void install();
    void makeItem();
    void refreshIcon(bool force);
    MenuBarIcon::State iconState() const;
    // The tray's activation: left click (trigger) or any other.
    void handleClick(bool leftClick);
    // The item still there and registered with the tray host; rebuilt when lost.
    void verifyItem();
    void logGeometry();
    // Empties the menu and fills it for the current state; with `refreshUsage` (the menu is about
    // to open) it also starts a service-status refresh.
    void buildMenu(bool refreshUsage);
    QString statusLine(bool paused) const;

    // The forced-update line's colour.
    static QColor warnColor(bool dark);
    // The announcement title as the menu shows it: at most 24 characters, else cut and "…".
    static QString shortTitle(const QString& title);
    // A menu title with "&" doubled, so no outside text becomes a mnemonic.
    static QString menuText(const QString& text);
    // The pixmap the panel shows: the image with the attention dot drawn in.
    static QImage itemImage(const MenuBarIcon::State& state, double scale, const QColor& foreground, bool dark);

    // State, for tests and the session checks.
    QSystemTrayIcon* item() const { return item_; }
    QMenu* menu() const { return menu_.get(); }
    std::optional<MenuBarIcon::State> last() const { return last_; }
    int rebuilds() const { return rebuilds_; }
    int imagesMade() const { return imagesMade_; }
    int length() const;

public slots:
    // Any input of the icon or the menu changed (dictation phase, queue, last text, updates,
    // announcements, service status, settings).
    void inputsChanged();
    // The panel went light or dark (Actions::dark answers anew): the image is drawn again in the
    // other colours although the state is the same, and the menu's coloured lines follow.
    void appearanceChanged();

signals:
    void menuBuilt();

private:
    void fillMenu(QMenu& menu, bool refreshUsage);
    void removeItem();
    bool busy() const;
    bool paused() const;
    QColor foreground() const;
    QAction* addAction(QMenu& menu, const QString& title, std::function<void()> fn, bool enabled = true);
    QAction* addHighlighted(QMenu& menu, const QString& title, const QColor& color, std::function<void()> fn);
    void actUpdate();
    void actTogglePause();
    void actSelectLang(const QString& code);
    void hostChanged(bool present);

    Defaults& defaults_;
    Usage& usage_;
    AnnounceModel& announce_;
    UpdateManager& updates_;
    TrayHost& host_;
    DictationLink dictation_;
    Actions actions_;

    QSystemTrayIcon* item_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::optional<MenuBarIcon::State> last_;
    int rebuilds_ = 0;
    int imagesMade_ = 0;
    bool installed_ = false;
    bool waitLogged_ = false;
    bool rebuildPending_ = false;
    QTimer* graceTimer_ = nullptr;
    QPointer<StatusBarController> self_;
    // The menu's "update" opened the download page: where no browser opens it, the home page says so.
    bool pageFromMenu_ = false;
};
