#include "delivery/Inserter.h"

#include "common/MicLog.h"
#include "delivery/InserterLiveEnv.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

namespace {

const QString kEditableRoles[] = {QStringLiteral("AXTextField"), QStringLiteral("AXTextArea"),
                                  QStringLiteral("AXComboBox"), QStringLiteral("AXSearchField")};

QString logSafe(const QString& s) { return Text::replaceControlCharacters(s); }

QString appIdOf(const std::optional<RunningApp>& app) {
    if (!app || app->bundleId.isEmpty())
        return QStringLiteral("?");
    return logSafe(app->bundleId);
}

DeliveryResult result(DeliveryResult::How how, bool card, bool clipboard, const QString& reason, bool noTarget = false,
                      bool unconfirmed = false) {
    return DeliveryResult{how, card, clipboard, reason, noTarget, unconfirmed};
}

// Files that only a Chromium runtime (Electron, Chrome) or the Chromium Embedded Framework puts
// beside its executable.
const QString kWebRuntimeFiles[] = {QStringLiteral("v8_context_snapshot.bin"), QStringLiteral("libcef.so")};

}  // namespace

Inserter::Inserter(Workspace& workspace, Accessibility& accessibility, Pasteboard& pasteboard, Hooks hooks)
    : workspace_(workspace), accessibility_(accessibility), pasteboard_(pasteboard), hooks_(std::move(hooks)),
      restoreTimers_(std::make_unique<QObject>()) {
    if (!hooks_.micLog)
        hooks_.micLog = [](const QString& line) { MicLog::write(line); };
    if (!hooks_.systemLog)
        hooks_.systemLog = [](const QString& line) { SystemLog::write(QStringLiteral("insert"), line); };
    if (!hooks_.ownFocusObject)
        hooks_.ownFocusObject = []() -> QObject* {
            return QGuiApplication::focusWindow() ? QGuiApplication::focusObject() : nullptr;
        };
    if (!hooks_.ownWaylandFocus)
        hooks_.ownWaylandFocus = [] {
            // Under X, Qt lets its focus window go only a moment after the focus has left; the
            // window manager's active window tells at once.
            return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
                   QGuiApplication::focusWindow() != nullptr;
        };
}

Inserter::~Inserter() {
    *alive_ = false;
    stop_.request_stop();
}

bool Inserter::sleep(double seconds) { return sleepFor(stop_.get_token(), seconds); }

void Inserter::finish(std::function<void(DeliveryResult)> done, DeliveryResult r) {
    onMain([alive = alive_, done = std::move(done), r = std::move(r)] {
        if (*alive && done)
            done(r);
    });
}

// ---- delivery ----

QObject* Inserter::ownTextField() {
    QObject* focus = hooks_.ownFocusObject();
    if (!focus)
        return nullptr;
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    QCoreApplication::sendEvent(focus, &query);
    if (!query.value(Qt::ImEnabled).toBool())
        return nullptr;  // not a text field, or a read-only one
    const auto hints = Qt::InputMethodHints(query.value(Qt::ImHints).toInt());
    if (hints & (Qt::ImhHiddenText | Qt::ImhSensitiveData))
        return nullptr;  // a password field
    return focus;
}

bool Inserter::ownWindowFocused(const std::optional<RunningApp>& front) {
    const QString ownId = workspace_.ownBundleId();
    return (front && !ownId.isEmpty() && front->bundleId == ownId) || hooks_.ownWaylandFocus();
}

void Inserter::deliver(const QString& text, std::optional<RunningApp> app, std::function<void(DeliveryResult)> done) {
    const QString ownId = workspace_.ownBundleId();
    const std::optional<RunningApp> front = workspace_.frontmostApplication();
    // A Wayland window of ours (the bar, on Qt's Wayland platform) takes the focus without being
    // the application in front for anyone else: a keystroke now would paste into it.
    const bool ownInFront = ownWindowFocused(front);
    // A snapshot read ahead serves this delivery alone.
    std::shared_ptr<SnapshotPrefetch> early = std::move(prefetch_);

    if (!ownInFront) {
        queue_.async([this, text, front, early = std::move(early), done = std::move(done)]() mutable {
            if (stop_.stop_requested())
                return;
            DeliveryResult r = deliverTo(text, front, std::move(early));
            finish(std::move(done), std::move(r));
        });
        return;
    }

    if (QObject* field = ownTextField()) {
        release(std::move(early));
        // Committed like typed text: replaces the selection or goes in at the caret.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(field, &commit);
        hooks_.systemLog(QStringLiteral("放字：直接插入 app=self（自己視窗的輸入框）"));
        hooks_.micLog(QStringLiteral("貼上結果：直接插入 app=") + logSafe(ownId) + QStringLiteral("（自己視窗的輸入框） 彈卡片=否"));
        finish(std::move(done), result(DeliveryResult::How::insert, false, false, QStringLiteral("自己視窗輸入框直接插入")));
        return;
    }

    const bool canReturn = app && !app->bundleId.isEmpty() && app->bundleId != ownId && !workspace_.isTerminated(*app);
    if (!canReturn) {
        release(std::move(early));
        pasteboard_.setText(text);
        hooks_.micLog(QStringLiteral("貼上目標：前景是說箋自己，") +
                      (app ? QStringLiteral("記下的 App 已結束") : QStringLiteral("沒有記下的 App")) +
                      QStringLiteral("，不貼，文字放剪貼簿＋卡片"));
        finish(std::move(done), result(DeliveryResult::How::keep, true, true, QStringLiteral("前景是說箋自己且無可回的 App"), true));
        return;
    }

    queue_.async([this, text, target = *app, early = std::move(early), done = std::move(done)]() mutable {
        if (stop_.stop_requested())
            return;
        const QString id = logSafe(target.bundleId);
        // Whether the request went out does not matter: the checks below see the outcome.
        (void)onMainWait([this, &target] { return workspace_.activate(target); });
        bool back = false;
        for (int i = 0; i < kReturnChecks && !back; ++i) {
            const auto now = onMainWait([this] { return workspace_.frontmostApplication(); });
            back = now && *now && (*now)->pid == target.pid;
            if (!back)
                sleep(kReturnCheckWait);  // a cancelled wait counts as elapsed
        }
        if (!back) {
            early.reset();
            (void)onMainWait([this, &text] {
                pasteboard_.setText(text);
                return true;
            });
            hooks_.micLog(QStringLiteral("貼上目標：要帶回的 App（") + id +
                          QStringLiteral("）0.8 秒內沒回到前景，不貼，文字放剪貼簿＋卡片"));
            finish(std::move(done), result(DeliveryResult::How::keep, true, true, QStringLiteral("帶回原 App 失敗"), true));
            return;
        }
        sleep(kReturnSettle);
        hooks_.micLog(QStringLiteral("貼上目標：前景是說箋自己，已帶回 ") + id);
        DeliveryResult r = deliverTo(text, target, std::move(early));
        finish(std::move(done), std::move(r));
    });
}

void Inserter::prefetchSnapshot() {
    release(std::move(prefetch_));
    prefetch_ = std::make_shared<SnapshotPrefetch>(pasteboard_, kSnapshotLimit, [this](std::stop_token st) {
        // Whatever the look ahead foresees: a field that looks editable may still refuse the
        // insert, and its paste then finds a keyboard the desktop took up while the text came.
        pasteboard_.prepareKeystroke();
        return pasteLikely(st);
    });
}

bool Inserter::pasteLikely(std::stop_token st) {
    // Ends with the inserter or with the read ahead, whichever stops first.
    std::stop_source either;
    std::stop_callback byCaller(st, [&either] { either.request_stop(); });
    std::stop_callback byInserter(stop_.get_token(), [&either] { either.request_stop(); });
    const std::stop_token ends = either.get_token();

    // The application in front, as the delivery asks for it on the main thread too.
    struct Front {
        std::optional<RunningApp> app;
        bool own = false;
    };
    const std::optional<Front> front = onMainWait([this] {
        Front f;
        f.app = workspace_.frontmostApplication();
        f.own = ownWindowFocused(f.app);
        return f;
    }, ends);
    if (!front || front->own)
        return false;
    // The target is asked here, on this worker, through a reader of its own: an application slow to
    // answer holds up the look ahead, never the main thread.
    const std::unique_ptr<AxReader> ax = accessibility_.reader(ends);
    if (ends.stop_requested() || !ax->isEnabled())
        return false;
    if (!front->app)
        return true;  // nothing in front to type into: the insert finds no focus
    if (isWebTechApp(front->app) || isTerminalApp(front->app))
        return true;
    // As the delivery goes: an unknown focus gets the paste, a focus that takes no text keeps the
    // text, and a field gets the insert unless it refuses it at once (no readable text, or no
    // typing).
    AxElement focused;
    const FocusProbe probe = probeWith(*ax, *front->app, kLookAheadTimeout, &focused);
    if (ends.stop_requested())
        return false;
    if (probe.focus != Focus::editable)
        return probe.focus == Focus::unknown;
    return !ax->textState(focused, kLookAheadTimeout) || !ax->isEditable(focused, kLookAheadTimeout).valueOr(false);
}

std::optional<bool> Inserter::prefetchWanted() const {
    return prefetch_ ? prefetch_->wanted() : std::nullopt;
}

void Inserter::dropPrefetch() { release(std::move(prefetch_)); }

void Inserter::release(std::shared_ptr<SnapshotPrefetch> early) {
    if (!early)
        return;
    early->drop();
    queue_.async([early = std::move(early)] {});
}

DeliveryResult Inserter::deliverTo(const QString& text, const std::optional<RunningApp>& target,
                                   std::shared_ptr<SnapshotPrefetch> early) {
    LiveEnv env(*this, target);
    env.prefetch = std::move(early);
    DeliveryResult r = deliverCore(text, env);
    // Unused (the insert road) or used: the copy read ahead goes with the delivery.
    env.prefetch.reset();
    logResult(r, appIdOf(target));
    return r;
}

void Inserter::logResult(const DeliveryResult& r, const QString& appId) {
    const QString label = DeliveryResult::label(r.how);
    hooks_.systemLog(QStringLiteral("放字：") + label + QStringLiteral(" app=") + appId + QStringLiteral(" 原因=") + r.reason);
    hooks_.micLog(QStringLiteral("貼上結果：") + label + QStringLiteral(" app=") + appId + QStringLiteral(" 原因=") + r.reason +
                  QStringLiteral(" 剪貼簿有辨識文字=") + (r.clipboard ? QStringLiteral("是") : QStringLiteral("否")) +
                  QStringLiteral(" 彈卡片=") + (r.card ? QStringLiteral("是") : QStringLiteral("否")));
}

DeliveryResult Inserter::deliverCore(const QString& text, DeliverEnv& env) {
    using How = DeliveryResult::How;
    if (!env.trusted()) {
        env.putOnClipboard(text);
        return result(How::keep, true, true, QStringLiteral("輔助使用權限不足"));
    }
    const Focus focus = env.probeFocus();
    if (focus == Focus::notEditable) {
        env.putOnClipboard(text);
        return result(How::keep, true, true, QStringLiteral("不在輸入框"), true);
    }
    QString reason;
    if (env.webTech()) {
        reason = QStringLiteral("網頁技術App");
    } else {
        const std::optional<QString> why = env.insertAX(text);
        if (!why)
            return result(How::insert, false, false, QStringLiteral("讀回確認"));
        reason = *why;
    }
    if (const std::optional<PasteError> e = env.paste(text)) {
        env.putOnClipboard(text);
        // Our own window holding the focus is no field of the user's.
        return result(How::keep, true, true, QStringLiteral("貼上失敗：") + pasteErrorName(*e), *e == PasteError::ownWindow);
    }
    if (focus == Focus::unknown)
        return result(How::keep, false, true, QStringLiteral("已貼上但無法確認（") + reason + QStringLiteral("），文字留在剪貼簿"),
                      false, true);
    env.scheduleRestore();
    return result(How::paste, false, false, reason);
}

// ---- focus probe ----

Focus Inserter::probeFocus(const std::optional<RunningApp>& app) {
    if (!app)
        return Focus::unknown;
    const QString appId = appIdOf(app);
    const bool web = isWebTechApp(app);
    FocusProbe probe;
    int attempt = 0;
    for (attempt = 1; attempt <= 3; ++attempt) {
        const double timeout = kProbeTimeouts[attempt - 1];
        probe = onMainWait([this, &app, timeout] { return probeOnce(*app, timeout); }).value_or(FocusProbe{});
        if (probe.focus != Focus::unknown)
            break;
        logProbeFailure(attempt, probe, web, appId);
        if (attempt < 3)
            sleep(kProbeRetryWait);  // a cancelled wait counts as elapsed
    }
    const int made = std::min(attempt, 3);
    if (made > 1)
        hooks_.micLog(QStringLiteral("焦點探測 第") + QString::number(made) + QStringLiteral("次") +
                      (probe.focus == Focus::unknown ? QStringLiteral("仍問不到，照未確認處理") : QStringLiteral("問到了")) +
                      QStringLiteral(" app=") + appId);
    return probe.focus;
}

FocusProbe Inserter::probeOnce(const RunningApp& app, double timeout) { return probeWith(accessibility_, app, timeout); }

FocusProbe Inserter::probeWith(AxReader& ax, const RunningApp& app, double timeout, AxElement* focusedOut) {
    QElapsedTimer t;
    t.start();
    FocusProbe p;
    const auto done = [&]() {
        p.ms = int(t.elapsed());
        return p;
    };
    const auto fail = [&](const QString& step, const Error& e) {
        p.focus = Focus::unknown;
        p.failStep = step;
        p.axError = qint32(e.code);
        return done();
    };
    // Finding the application and asking it for its focus share the attempt's time-out.
    Result<AxElement> appEl = ax.applicationElement(app.pid, timeout);
    if (!appEl)
        return fail(QStringLiteral("取焦點元素"), appEl.error());
    const double left = timeout - t.elapsed() / 1000.0;
    Result<AxElement> focused = ax.focusedElement(appEl.value(), std::max(left, kMinElementTimeout));
    if (!focused)
        return fail(QStringLiteral("取焦點元素"), focused.error());
    if (!focused.value())
        return fail(QStringLiteral("取焦點元素"), Error());
    const AxElement el = focused.value();
    if (focusedOut)
        *focusedOut = el;
    const auto remaining = [&] { return std::max(timeout - t.elapsed() / 1000.0, kMinElementTimeout); };
    Result<QString> role = ax.role(el, remaining());
    if (!role)
        return fail(QStringLiteral("取角色"), role.error());
    if (role.value().isEmpty()) {
        p.role = QString();
        return fail(QStringLiteral("取角色"), Error());
    }
    p.role = role.value();
    bool editable = std::find(std::begin(kEditableRoles), std::end(kEditableRoles), role.value()) != std::end(kEditableRoles);
    if (!editable)
        editable = ax.hasEditableAncestor(el, remaining()).valueOr(false);
    if (!editable)
        editable = ax.isEditable(el, remaining()).valueOr(false);
    p.focus = editable ? Focus::editable : Focus::notEditable;
    return done();
}

void Inserter::logProbeFailure(int attempt, const FocusProbe& probe, bool webTech, const QString& appId) {
    hooks_.micLog(QStringLiteral("焦點探測失敗 第") + QString::number(attempt) + QStringLiteral("/3次 步驟=") +
                  probe.failStep.value_or(QStringLiteral("?")) + QStringLiteral(" AXError=") +
                  QString::number(probe.axError) + QStringLiteral(" 角色=") +
                  (probe.role ? logSafe(*probe.role) : QStringLiteral("無")) + QStringLiteral(" 網頁技術=") +
                  (webTech ? QStringLiteral("是") : QStringLiteral("否")) + QStringLiteral(" app=") + appId +
                  QStringLiteral(" 耗時=") + QString::number(probe.ms) + QStringLiteral("ms"));
}

// ---- accessibility insert ----

AxElement Inserter::systemFocusedElement() {
    const std::optional<RunningApp> front = workspace_.frontmostApplication();
    if (!front || front->pid == qint64(::getpid()))
        return {};
    Result<AxElement> app = accessibility_.applicationElement(front->pid, kInsertTimeout);
    if (!app)
        return {};
    Result<AxElement> focused = accessibility_.focusedElement(app.value(), kInsertTimeout);
    return focused ? focused.value() : AxElement();
}

std::optional<QString> Inserter::readValue(const AxElement& element) {
    Result<AxTextState> s = accessibility_.textState(element, kInsertTimeout);
    if (!s)
        return std::nullopt;
    return s.value().value;
}

std::optional<QString> Inserter::insertViaAX(const QString& text) {
    const AxElement el = onMainWait([this] { return systemFocusedElement(); }).value_or(AxElement());
    if (!el)
        return QStringLiteral("找不到焦點");
    const auto before = onMainWait([this, &el] { return accessibility_.textState(el, kInsertTimeout); });
    if (!before || !*before)
        return QStringLiteral("讀不到內容");
    const bool settable = onMainWait([this, &el] { return accessibility_.isEditable(el, kInsertTimeout).valueOr(false); })
                              .value_or(false);
    if (!settable)
        return QStringLiteral("不能直接插入");
    const bool inserted = onMainWait([this, &el, &text] {
                              return bool(accessibility_.replaceSelection(el, text, kInsertTimeout));
                          }).value_or(false);
    if (!inserted)
        return QStringLiteral("插入失敗");
    const AxTextState& b = before->value();
    for (int i = 0; i < kReadBacks; ++i) {
        if (i > 0)
            sleep(kReadBackWait);  // a cancelled wait counts as elapsed
        const auto now = onMainWait([this, &el] { return accessibility_.textState(el, kInsertTimeout); });
        if (now && *now && readBackConfirms(b, text, now->value()))
            return std::nullopt;
    }
    return QStringLiteral("0.4秒讀回沒變");
}

bool Inserter::readBackConfirms(const AxTextState& before, const QString& text, const AxTextState& now) {
    const int from = std::min(before.selectionStart, before.selectionEnd);
    const int to = std::max(before.selectionStart, before.selectionEnd);
    const QString head = before.value.left(from);
    const QString rest = before.value.mid(to);
    if (now.value == head + text + rest)
        return true;
    // A field may add to what was typed: a space beside it, a completion after it or at the end,
    // selected or not. That is still our text where the caret was, as long as every character of
    // the old text before and after it stands as it stood. A value that merely contains the text
    // may have lost some of it. An unchanged value is no proof: the selection may hold the text.
    if (now.value == before.value || !now.value.startsWith(head))
        return false;
    const qsizetype at = now.value.indexOf(text, head.size());
    if (at < 0)
        return false;
    // The earliest place of the text leaves the most room for the old rest behind it.
    return now.value.indexOf(rest, at + text.size()) >= 0;
}

// ---- applications ----

const QSet<QString>& Inserter::webTechIds() {
    // Desktop ids (and their Flatpak ids) of browsers and of applications built on a browser runtime.
    static const QSet<QString> ids = {
        QStringLiteral("google-chrome"),          QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"), QStringLiteral("com.google.Chrome"),
        QStringLiteral("microsoft-edge"),         QStringLiteral("microsoft-edge-beta"),
        QStringLiteral("com.microsoft.Edge"),     QStringLiteral("brave-browser"),
        QStringLiteral("com.brave.Browser"),      QStringLiteral("opera"),
        QStringLiteral("com.opera.Opera"),        QStringLiteral("vivaldi-stable"),
        QStringLiteral("com.vivaldi.Vivaldi"),    QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),       QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("firefox"),                QStringLiteral("firefox-esr"),
        QStringLiteral("org.mozilla.firefox"),    QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),        QStringLiteral("discord"),
        QStringLiteral("com.discordapp.Discord"), QStringLiteral("code"),
        QStringLiteral("com.visualstudio.code"),  QStringLiteral("notion-app"),
        QStringLiteral("figma-linux"),            QStringLiteral("io.github.Figma_Linux.figma_linux"),
        QStringLiteral("teams-for-linux"),        QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
        QStringLiteral("whatsapp-for-linux"),     QStringLiteral("com.github.eneshecan.WhatsAppForLinux"),
        QStringLiteral("line"),
    };
    return ids;
}

bool Inserter::isWebTechApp(const QString& appId, const QString& executable) {
    if (!appId.isEmpty() && webTechIds().contains(appId))
        return true;
    if (executable.isEmpty())
        return false;
    const QDir dir = QFileInfo(executable).absoluteDir();
    for (const QString& f : kWebRuntimeFiles)
        if (QFileInfo::exists(dir.filePath(f)))
            return true;
    return false;
}

bool Inserter::isWebTechApp(const std::optional<RunningApp>& app) {
    if (!app)
        return false;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(app->pid)).symLinkTarget();
    return isWebTechApp(app->bundleId, exe);
}

bool Inserter::isTerminalApp(const std::optional<RunningApp>& app) {
    if (!app || app->bundleId.isEmpty() || app->bundleId.contains(QLatin1Char('/')))
        return false;
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, app->bundleId + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Categories=")))
            return line.mid(11).split(QLatin1Char(';')).contains(QStringLiteral("TerminalEmulator"));
    }
    return false;
}

// ---- paste and restore ----

std::optional<PasteError> Inserter::pasteViaPasteboard(const QString& text, LiveEnv& env) {
    std::optional<PasteboardCopy> early = env.prefetch ? env.prefetch->take(stop_.get_token()) : std::nullopt;
    const PasteboardCopy copy = early ? std::move(*early) : pasteboard_.snapshot(kSnapshotLimit, stop_.get_token());
    env.saved = copy.items;
    if (!copy.skipped.isEmpty())
        hooks_.micLog(QStringLiteral("剪貼簿備份略過 ") + logSafe(copy.skipped.join(QLatin1Char(','))) +
                      QStringLiteral(" 耗時=") + QString::number(qint64(copy.seconds * 1000)) + QStringLiteral("ms"));
    env.mine = onMainWait([this, &text] {
                   pasteboard_.setText(text);
                   return pasteboard_.changeCount();
               }).value_or(0);
    // The bar, as a Wayland window, takes the focus when it shows, and may have taken it since the
    // delivery began: the keystroke would paste into it, and the text would land nowhere.
    if (onMainWait([this] { return hooks_.ownWaylandFocus(); }).value_or(false)) {
        hooks_.micLog(QStringLiteral("貼上目標：前景是說箋自己，不送貼上按鍵，文字放剪貼簿＋卡片"));
        return PasteError::ownWindow;
    }
    // In a Wayland session only a window of the X server (an XWayland client) takes X keystrokes.
    const bool wayland = workspace_.waylandSession() && !(env.app && env.app->window);
    env.keystrokeAt = Clock::uptime();
    const Status s = pasteboard_.postPaste(isTerminalApp(env.app), wayland, kModifierWait, stop_.get_token());
    if (!s) {
        hooks_.micLog(QStringLiteral("貼上按鍵失敗 ") + logSafe(s.error().describe()));
        return PasteError::noEvent;
    }
    return std::nullopt;
}

void Inserter::scheduleRestore(LiveEnv& env) {
    const qint64 mine = env.mine;
    const PasteboardSnapshot saved = env.saved;
    const double keystrokeAt = env.keystrokeAt;
    const double pastedAt = Clock::uptime();
    auto* timer = new QTimer(restoreTimers_.get());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, mine, saved, keystrokeAt, pastedAt] {
        if (pasteboard_.changeCount() != mine) {
            timer->deleteLater();  // written since the paste: the newer contents win
            return;
        }
        const double now = Clock::uptime();
        // Only a read after the keystroke is the target's: a clipboard manager (or a Wayland
        // compositor keeping the clipboard) reads every new content at once, before any paste.
        const std::optional<double> read = pasteboard_.lastDataRequest();
        const bool targetRead = read && *read >= keystrokeAt;
        if ((targetRead && now - *read >= kRestoreAfterRead) || now - pastedAt >= kRestoreLimit) {
            restorePasteboard(pasteboard_, mine, saved);
            timer->deleteLater();
        }
    });
    timer->start();
}

void Inserter::restorePasteboard(Pasteboard& pasteboard, qint64 expected, const PasteboardSnapshot& snapshot) {
    if (pasteboard.changeCount() != expected)
        return;
    pasteboard.write(snapshot);
}
