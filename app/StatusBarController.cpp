/*
 * Keeps one tray item and one menu in step with the dictation phase, the settings, the service
 * status and the announcements. Changes arrive through inputsChanged, which redraws the icon at
 * once if its state differs and queues one menu rebuild for the next turn of the event loop.
 * Showing the menu rebuilds it again and also starts a service-status refresh. The menu object
 * lives as long as the controller, while the item comes and goes: it waits for a tray host, and
 * verifyItem replaces it when it is lost. Menu commands and clicks write the settings first and
 * then redraw, because the icon state is read back from those settings.
 */
#include "app/StatusBarController.h"

#include "app/QuitKey.h"
#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "platform/foundation/Defaults.h"
#include "platform/tray/TrayHost.h"
#include "service/AnnounceModel.h"
#include "service/UpdateManager.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>

namespace {
// In unscaled units: itemImage multiplies it by the scale, so at 2.0 the dot is 12 across.
constexpr double kBadgeSize = 6;
const QColor kBadgeColor = QColor::fromRgbF(1.0f, 0.23f, 0.19f);

// A filled dot of the menu's highlight colour, standing in for a coloured title.
QIcon dotIcon(const QColor& color) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter g(&pm);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(color);
    g.drawEllipse(QRectF(3, 3, 10, 10));
    // Painting has to finish before the pixmap is handed to the icon.
    g.end();
    return QIcon(pm);
}
}  // namespace

StatusBarController::StatusBarController(Defaults& defaults, Usage& usage, AnnounceModel& announce,
                                         UpdateManager& updates, TrayHost& host, DictationLink dictation,
                                         Actions actions, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      usage_(usage),
      announce_(announce),
      updates_(updates),
      host_(host),
      dictation_(std::move(dictation)),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      self_(this) {
    if (!actions_.log)
        actions_.log = [](const QString&) {};
    if (!actions_.dark)
        actions_.dark = [] { return false; };
    if (!actions_.openHome)
        actions_.openHome = actions_.openMain;
    menu_->setSeparatorsCollapsible(false);
    // The panel asks before it shows the menu: fill it then, with a service-status refresh.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { buildMenu(true); });
    // The menu has no room for an address to copy: the home page's card shows it.
    connect(&announce_.links(), &LinkOpener::unopenedChanged, this, [this] {
        // Only a page opened by the menu's update command leads to the home page; the flag is
        // cleared so that one command brings it up once.
        if (!pageFromMenu_ || announce_.links().unopened().isEmpty())
            return;
        pageFromMenu_ = false;
        if (actions_.openHome)
            actions_.openHome();
    });
}

// The item is deleted here by hand because menu_ is destroyed right after this body, whereas child
// objects go only later, in the QObject destructor. Left to that, the item would outlive the menu
// it points to.
StatusBarController::~StatusBarController() {
    if (item_)
        item_->setContextMenu(nullptr);
    delete item_;
}

// Nominal width taken from the state last drawn, not from the panel: 57 with a language label, 26
// without, 0 when there is no item.
int StatusBarController::length() const {
    if (!item_)
        return 0;
    return last_ && last_->label ? kLengthWithLabel : kLengthWithoutLabel;
}

// Further calls do nothing, so the host signal is connected once. Without a host the timer only
// writes a log line; hostChanged still makes the item however late the host comes.
void StatusBarController::install() {
    if (installed_)
        return;
    installed_ = true;
    connect(&host_, &TrayHost::presenceChanged, this, &StatusBarController::hostChanged);
    if (host_.present()) {
        makeItem();
    } else {
        graceTimer_ = new QTimer(this);
        graceTimer_->setSingleShot(true);
        connect(graceTimer_, &QTimer::timeout, this, [this] {
            if (item_)
                return;
            waitLogged_ = true;
            actions_.log(QStringLiteral("選單列：桌面沒有系統匣（StatusNotifierWatcher），圖示等它出現；按兩下 Control 照常聽寫"));
        });
        graceTimer_->start(kHostGraceMs);
    }
    // Filled even when no item exists yet, so the menu has its entries by the time an item
    // attaches it.
    buildMenu(false);
}

// Only an arrival matters here: when the host goes away the existing item is kept, and verifyItem
// decides later whether it needs replacing.
void StatusBarController::hostChanged(bool present) {
    if (present && !item_) {
        if (graceTimer_)
            graceTimer_->stop();
        makeItem();
    }
}

// Expects item_ to be null, since the pointer is overwritten: hostChanged tests for that and
// verifyItem calls removeItem first.
void StatusBarController::makeItem() {
    item_ = new QSystemTrayIcon(this);
    item_->setContextMenu(menu_.get());
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The panel shows the attached menu itself on a context click.
        if (reason == QSystemTrayIcon::Context)
            return;
        // Only a plain trigger counts as a left click; a middle or double click goes on as "other"
        // and opens the menu.
        handleClick(reason == QSystemTrayIcon::Trigger);
    });
    // Forced, because last_ may still hold the same state from an item since removed, and the new
    // one would then get no image. It also sets last_, which length() reads for the log line
    // below.
    refreshIcon(true);
    item_->show();
    actions_.log(QStringLiteral("選單列：自建圖示已建立（寬=") + QString::number(length()) + QStringLiteral("）"));
    // The item registers with the host over the bus a moment later: report where it stands then.
    auto* wait = new QTimer(this);
    wait->setInterval(kRegisterPollMs);
    connect(wait, &QTimer::timeout, this, [this, wait, tries = 0]() mutable {
        // The count lives in the lambda's own copy, hence mutable. Polling ends at the first tick
        // that finds the item registered, or at the 40th (40 × 50 = 2000 ms), and the geometry is
        // logged either way.
        if (++tries * kRegisterPollMs < kRegisterWaitMs && !host_.registered())
            return;
        // Deferred deletion, as this code runs inside the timer's own signal.
        wait->deleteLater();
        logGeometry();
    });
    wait->start();
}

void StatusBarController::removeItem() {
    if (!item_)
        return;
    item_->hide();
    item_->setContextMenu(nullptr);
    // Deleted later in case one of its signals is still being delivered; item_ is cleared at once
    // so that makeItem can follow directly.
    item_->deleteLater();
    item_ = nullptr;
}

// An item counts as lost when it is missing, hidden or not registered with the host. After a
// rebuild the geometry is logged at once, and again by makeItem's timer once registration has had
// time to finish.
void StatusBarController::verifyItem() {
    if (!item_ || !item_->isVisible() || !host_.registered()) {
        if (!host_.present() && !item_)
            return;  // nothing to rebuild into: the item comes when the host does
        ++rebuilds_;
        actions_.log(QStringLiteral("選單列：切 Dock 後圖示失效，重建第 ") + QString::number(rebuilds_) + QStringLiteral(" 次"));
        removeItem();
        makeItem();
    }
    actions_.log(QStringLiteral("選單列：切 Dock 後確認（寬=") + QString::number(length()) + QStringLiteral("）"));
    logGeometry();
}

void StatusBarController::logGeometry() {
    if (item_) {
        const QRect g = item_->geometry();
        // A host that draws the item itself may give no geometry, so an invalid rectangle is not
        // yet a failure: registration is asked next, and only when that fails too does the last
        // line report a missing icon.
        if (g.isValid()) {
            actions_.log(QStringLiteral("選單列：視窗 x=%1 y=%2 寬=%3 高=%4 可見=%5 螢幕=無")
                             .arg(g.x())
                             .arg(g.y())
                             .arg(g.width())
                             .arg(g.height())
                             .arg(item_->isVisible() ? QStringLiteral("true") : QStringLiteral("false")));
            return;
        }
        if (host_.registered()) {
            actions_.log(QStringLiteral("選單列：圖示已向系統匣登記（StatusNotifierItem），位置由桌面決定"));
            return;
        }
    }
    actions_.log(QStringLiteral("選單列：button.window 無（圖示可能沒建立）"));
}

// While this holds the output language must not change: handleClick shows a hint instead, fillMenu
// disables the language submenu and actSelectLang ignores the choice.
bool StatusBarController::busy() const {
    const DictationPhase::Case p = dictation_.phase();
    return p == DictationPhase::recording || p == DictationPhase::thinking || p == DictationPhase::resending;
}

// A setting never written reads as not paused.
bool StatusBarController::paused() const { return defaults_.getBool(QStringLiteral("paused")).value_or(false); }

QColor StatusBarController::foreground() const { return actions_.dark() ? Qt::white : Qt::black; }

// The first match wins: a forced update hides everything else, and an active phase outranks the
// pause, so a recording in progress shows as recording even if the pause is switched on meanwhile.
MenuBarIcon::State StatusBarController::iconState() const {
    using MenuBarIcon::Mode;
    MenuBarIcon::State s;
    const DictationPhase::Case p = dictation_.phase();
    if (announce_.view().forced)
        s.mode = Mode::disabled;
    else if (p == DictationPhase::recording)
        s.mode = Mode::recording;
    else if (p == DictationPhase::thinking || p == DictationPhase::resending)
        s.mode = Mode::processing;
    else if (paused())
        s.mode = Mode::paused;
    else
        s.mode = Mode::idle;
    // Without translation on the server the label stays unset, which also selects the narrow
    // layout.
    if (Tr::serverEnabled(usage_.raw())) {
        const QString code = Tr::current(defaults_.getString(QStringLiteral("tr.cur")).value_or(QString()), Tr::checked(defaults_));
        s.label = Tr::iconLabel(code, L10n::currentLanguage());
    }
    // No dot on the disabled or the recording icon, even when an announcement needs attention.
    s.badge = announce_.needsAttention() && s.mode != Mode::disabled && s.mode != Mode::recording;
    return s;
}

QImage StatusBarController::itemImage(const MenuBarIcon::State& state, double scale, const QColor& fg, bool dark) {
    // Panels draw every item square at their own icon size, so the image goes without the side
    // margins a status-bar button has; the dot keeps its place at the top right of the glyph (or
    // of the label box), pulled inside the image where the margin held it.
    const bool labelled = state.label.has_value();
    QImage out = MenuBarIcon::render(state.mode, state.label, scale, fg, dark);
    if (state.badge) {
        const double margin = (double(labelled ? kLengthWithLabel : kLengthWithoutLabel) - MenuBarIcon::size(labelled).width()) / 2;
        const double right = MenuBarIcon::size(labelled).width();
        // The dot's place is given within the full button width, so the side margin is taken off
        // and the result limited to keep the dot inside. If the glyph were 18 wide, the margin
        // would be (26 - 18) / 2 = 4, and x = min(17 - 4, 18 - 6) = 12.
        const double x = std::min((labelled ? 48.0 : 17.0) - margin, right - kBadgeSize);
        QPainter g(&out);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(Qt::NoPen);
        g.setBrush(kBadgeColor);
        g.drawEllipse(QRectF(x * scale, 0, kBadgeSize * scale, kBadgeSize * scale));
    }
    return out;
}

// Force is for cases where the state is equal but the image is not: a new item, or other panel
// colours, which the state does not hold.
void StatusBarController::refreshIcon(bool force) {
    if (!item_)
        return;
    const MenuBarIcon::State state = iconState();
    if (!force && last_ && *last_ == state)
        return;
    last_ = state;
    const bool dark = actions_.dark();
    QIcon icon;
    // Both scales go into one icon, so Qt can pick the nearer one; imagesMade_ counts this pair as
    // one drawing.
    for (double scale : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(itemImage(state, scale, foreground(), dark)));
    ++imagesMade_;
    item_->setIcon(icon);
    // Panels that squeeze a wide image into a square still name the language in the tooltip.
    QString tip = L10n::text("說箋");
    if (state.label)
        tip += QStringLiteral(" · ") + *state.label;
    item_->setToolTip(tip);
}

void StatusBarController::inputsChanged() {
    refreshIcon(false);
    // Later, not now: the change may come from one of the menu's own actions, which a rebuild
    // would delete while it still runs.
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the build, so a change reported during it queues another rebuild instead
        // of being dropped. Several changes within one turn of the loop still give a single
        // rebuild.
        rebuildPending_ = false;
        buildMenu(false);
    });
}

void StatusBarController::appearanceChanged() {
    refreshIcon(true);
    inputsChanged();
}

void StatusBarController::handleClick(bool leftClick) {
    // The menu fills itself, with the one service-status refresh of this opening, when it is
    // about to show.
    const auto openMenu = [this] { menu_->popup(QCursor::pos()); };
    // Without a modifiers action no key counts as held, and a left click is then taken as plain.
    const Qt::KeyboardModifiers mods = actions_.modifiers ? actions_.modifiers() : Qt::NoModifier;
    if (!leftClick || (mods & Qt::ControlModifier))
        return openMenu();
    if (announce_.view().forced)
        return openMenu();
    const QStringList ticked = Tr::checked(defaults_);
    const QString current = Tr::currentOrOriginal(
        Tr::current(defaults_.getString(QStringLiteral("tr.cur")).value_or(QString()), ticked), ticked);
    if (!Tr::serverEnabled(usage_.raw()))
        return openMenu();
    const std::optional<QString> next = Tr::next(current, ticked);
    if (!next)
        return openMenu();
    // Tested last, so the hint appears only where the click would really have changed the
    // language.
    if (busy()) {
        dictation_.flashTrHint();
        return;
    }
    // Stored before the redraw, since iconState reads the code back from the settings.
    Tr::setCurrent(defaults_, *next);
    refreshIcon(false);
    // An empty code stands for the original text, without translation.
    const QString text = next->isEmpty() ? L10n::text("輸出：原文（不翻譯）")
                                         : L10n::text("輸出：%@", Tr::shortLabel(*next, L10n::currentLanguage()));
    dictation_.showChip(text);
}

QColor StatusBarController::warnColor(bool dark) { return dark ? QColor(255, 156, 132) : QColor(184, 58, 27); }

// Counts graphemes, not code units, so an emoji or a combined letter is never cut in half. A title
// of exactly 24 comes back unchanged; one of 25 becomes its first 24 and "…", because a further
// boundary exists after the cut.
QString StatusBarController::shortTitle(const QString& title) {
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, title);
    int count = 0;
    while (f.toNextBoundary() != -1) {
        if (++count == kTitleLimit) {
            const qsizetype cut = f.position();
            return f.toNextBoundary() == -1 ? title : title.left(cut) + QStringLiteral("…");
        }
    }
    return title;
}

QString StatusBarController::menuText(const QString& text) {
    QString t = text;
    return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An empty fn leaves the entry without a handler, as the status and word-count lines need. The
// lambda drops the checked flag that triggered carries.
QAction* StatusBarController::addAction(QMenu& menu, const QString& title, std::function<void()> fn, bool enabled) {
    QAction* a = menu.addAction(menuText(title));
    a->setEnabled(enabled);
    if (fn)
        connect(a, &QAction::triggered, this, [fn = std::move(fn)] { fn(); });
    return a;
}

QAction* StatusBarController::addHighlighted(QMenu& menu, const QString& title, const QColor& color,
                                             std::function<void()> fn) {
    QAction* a = addAction(menu, title, std::move(fn));
    a->setIcon(dotIcon(color));
    // The colour is kept as text too, because describe cannot compare icons; without it a switch
    // between light and dark would look like an unchanged menu.
    a->setProperty("dot", color.name());
    QFont bold = a->font();
    bold.setBold(true);
    a->setFont(bold);
    return a;
}

// The pause is tested first, so while it is on the phase is not shown.
QString StatusBarController::statusLine(bool paused) const {
    if (paused)
        return L10n::text("已暫停：按兩下 Control 不會錄音");
    switch (dictation_.phase()) {
    case DictationPhase::recording:
        return L10n::text("● 錄音中");
    case DictationPhase::thinking:
        return L10n::text("AI 思考中");
    default:
        return L10n::text("● 待命中：按兩下 Control 說話");
    }
}

namespace {
// What the menu shows, entry by entry, to tell whether a new build differs.
QString describe(const QMenu& menu) {
    QString out;
    for (const QAction* a : menu.actions()) {
        out += a->isSeparator() ? QStringLiteral("-") : a->text();
        out += QLatin1Char('|') + QString::number(int(a->isEnabled())) + QString::number(int(a->isCheckable())) +
               QString::number(int(a->isChecked())) + QLatin1Char('|') + a->property("dot").toString() + QLatin1Char('|') +
               a->data().toString() + QLatin1Char('|') + a->shortcut().toString();
        if (a->menu())
            out += QLatin1Char('[') + describe(*a->menu()) + QLatin1Char(']');
        out += QLatin1Char('\n');
    }
    return out;
}

// Submenus are children of menu_, not of the menu they were added to, so neither clear() nor the
// end of the local menu frees them. Must run before the actions are removed, since they are found
// through those actions.
void deleteSubmenus(const QMenu& menu) {
    for (QAction* a : menu.actions()) {
        if (QMenu* sub = a->menu())
            sub->deleteLater();
    }
}
}  // namespace

void StatusBarController::buildMenu(bool refreshUsage) {
    // Built aside and swapped in only when it differs: the panel addresses entries by the ids of
    // the actions, so an unchanged menu keeps them while it is open.
    QMenu next;
    fillMenu(next, refreshUsage);
    if (describe(next) == describe(*menu_)) {
        deleteSubmenus(next);
        return;
    }
    deleteSubmenus(*menu_);
    menu_->clear();
    for (QAction* a : next.actions()) {
        // Entries are moved, not copied. Plain actions need menu_ as their new parent, or they
        // would be destroyed with the local menu on return; it also lets the next clear() delete
        // them. A submenu's action belongs to the submenu and stays with it.
        next.removeAction(a);
        if (!a->menu())
            a->setParent(menu_.get());
        menu_->addAction(a);
    }
    emit menuBuilt();
}

// Expects an empty menu. The state is read once at fill time, while the handlers run later and
// look at the current state again where it matters.
void StatusBarController::fillMenu(QMenu& m, bool refreshUsage) {
    const bool isPaused = paused();
    const bool dark = actions_.dark();
    const auto openMain = [this] {
        if (actions_.openMain)
            actions_.openMain();
    };

    // A forced update leaves only a short menu, and the early return means no service-status
    // refresh is started.
    if (announce_.view().forced) {
        addHighlighted(m, L10n::text("版本過舊，說話已停用"), warnColor(dark), openMain);
        if (announce_.canUpdate())
            addHighlighted(m, L10n::text("立即更新"), MenuBarIcon::accent(dark), [this] { actUpdate(); });
        m.addSeparator();
        addAction(m, L10n::text("打開說箋"), openMain);
        m.addSeparator();
        QAction* quit = addAction(m, L10n::text("結束說箋"), [this] {
            if (actions_.quit)
                actions_.quit();
        });
        quit->setShortcut(QuitKey::sequence());
        return;
    }

    const bool hasUpdate = announce_.hasUpdate();
    if (hasUpdate && announce_.canUpdate()) {
        const QString version = announce_.updateVersionText();
        const QString title = version.isEmpty() ? L10n::text("新版本（點此更新）") : L10n::text("新版本 %@（點此更新）", version);
        addHighlighted(m, title, MenuBarIcon::accent(dark), [this] { actUpdate(); });
    }
    const bool hasNotice = announce_.view().notice.has_value();
    if (hasNotice)
        addHighlighted(m, L10n::text("新公告：%@", shortTitle(announce_.noticeText(QStringLiteral("title")))),
                       MenuBarIcon::accent(dark), openMain);
    if (hasUpdate || hasNotice)
        m.addSeparator();

    addAction(m, statusLine(isPaused), {}, false);
    addAction(m, L10n::plural("今天 %@ 字", usage_.todayUnits(), Usage::formatUnits(usage_.todayUnits())), {}, false);
    // The refresh does not wait, so this build shows the figures already held.
    if (refreshUsage && actions_.refreshUsage)
        actions_.refreshUsage();
    m.addSeparator();
    addAction(m, L10n::text("打開說箋"), openMain);

    if (Tr::serverEnabled(usage_.raw())) {
        const QStringList ticked = Tr::checked(defaults_);
        const QString current = Tr::current(defaults_.getString(QStringLiteral("tr.cur")).value_or(QString()), ticked);
        // Owned by menu_ because m is a local of buildMenu that is gone before the submenu is
        // used.
        auto* sub = new QMenu(menuText(L10n::text("輸出語言")), menu_.get());
        for (const QString& code : Tr::checkedOrDefault(ticked)) {
            const QString title = code.isEmpty() ? L10n::text("原文") : Tr::shortLabel(code, L10n::currentLanguage());
            QAction* a = addAction(*sub, title, [this, code] { actSelectLang(code); });
            // Puts the code into describe's text, so two languages with the same title still count
            // as different.
            a->setData(code);
            a->setCheckable(true);
            a->setChecked(code == current);
        }
        sub->addSeparator();
        addAction(*sub, L10n::text("到設定選擇語言…"), openMain);
        QAction* parentItem = m.addMenu(sub);
        parentItem->setEnabled(!busy());
    }

    const int queued = dictation_.queueCount();
    if (queued > 0)
        addAction(m, L10n::plural("有 %@ 段未送出 · 重送", queued), [this] { dictation_.refreshQueueCount(); });
    if (!dictation_.lastText().isEmpty())
        addAction(m, L10n::text("再貼一次最近一句"), [this] { dictation_.pasteLast(); });
    QAction* pause = addAction(m, L10n::text("暫停聽寫（Control 不作用）"), [this] { actTogglePause(); });
    pause->setCheckable(true);
    pause->setChecked(isPaused);
    m.addSeparator();
    QAction* quit = addAction(m, L10n::text("結束說箋"), [this] {
        if (actions_.quit)
            actions_.quit();
    });
    quit->setShortcut(QuitKey::sequence());
}

void StatusBarController::actUpdate() {
    if (updates_.started() && updates_.canCheckForUpdates())
        updates_.checkNow();
    else {
        // Set before the page is opened, so the constructor's handler already sees it if the
        // failure is reported from within that call.
        pageFromMenu_ = true;
        announce_.openDownloadPage();
    }
}

void StatusBarController::actTogglePause() {
    defaults_.set(QStringLiteral("paused"), !paused());
    refreshIcon(false);
}

void StatusBarController::actSelectLang(const QString& code) {
    // Asked again because dictation may have started after the menu was filled with the submenu
    // enabled.
    if (busy())
        return;
    Tr::setCurrent(defaults_, code);
    refreshIcon(false);
}
