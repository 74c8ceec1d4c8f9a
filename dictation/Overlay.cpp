/*
 * Shows the dictation bar in a frameless, transparent panel that takes no focus. show() places the
 * panel, starts it click-through and, if interactive, starts a timer that lets the mouse in only
 * over the card. The QML view reports the card's rectangle through cardFrame, which serves both
 * the mouse test and the window mask used without a compositor. The first frame after the panel
 * appears emits presented().
 */
#include "dictation/Overlay.h"

#include "common/MicLog.h"
#include "dictation/BarFormat.h"
#include "logic/Rules.h"
#include "platform/foundation/Text.h"
#include "platform/x11/Compositor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPolygon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>

std::optional<QRect> Overlay::placement(const QList<ScreenArea>& screens, int primary, QPoint pointer) {
    const ScreenArea* chosen = nullptr;
    for (const ScreenArea& s : screens) {
        if (s.frame.contains(pointer)) {
            chosen = &s;
            break;
        }
    }
    // A pointer on no listed screen falls back to the primary one; an index of -1 or past the end
    // gives no placement.
    if (!chosen && primary >= 0 && primary < screens.size())
        chosen = &screens[primary];
    if (!chosen)
        return std::nullopt;
    const QRect& v = chosen->visible;
    // Centred in the visible area: one that starts at x 1920 and is 1920 wide has its centre at
    // 2880, from which half of kWidth is taken.
    const int x = int(std::lround(v.x() + v.width() / 2.0 - kWidth / 2.0));
    const int y = v.y() + v.height() - kBottomGap - kHeight;
    return QRect(x, y, kWidth, kHeight);
}

Overlay::Overlay(QQmlEngine& engine, QObject* dictation, Hooks hooks, QObject* parent)
    : QObject(parent), engine_(engine), dictation_(dictation), hooks_(std::move(hooks)), format_(std::make_unique<BarFormat>()) {
    if (!hooks_.cursorPos)
        hooks_.cursorPos = [] { return QCursor::pos(); };
    if (!hooks_.compositing) {
        compositor_ = std::make_unique<Compositor>();
        // The raw pointer stays valid because compositor_ is a member and lives as long as the
        // panel needs it.
        hooks_.compositing = [c = compositor_.get()] { return c->active(); };
    }
    if (!hooks_.endMode)
        hooks_.endMode = [] { return EndMode(EndMode::both).name(); };

    panel_ = std::make_unique<QQuickWindow>();
    // A tool window outside the window manager's care: never focused, never activated, on every
    // desktop and out of any tiling; mouse input only when the mouse rule lets it in.
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                     Qt::BypassWindowManagerHint | Qt::WindowTransparentForInput);
    // The alpha channel has to be requested before create() makes the native window, which takes
    // its format from here.
    QSurfaceFormat format = panel_->format();
    format.setAlphaBufferSize(8);
    panel_->setFormat(format);
    panel_->setColor(Qt::transparent);
    panel_->setTitle(QStringLiteral("說箋"));
    panel_->resize(kWidth, kHeight);

    mouseTimer_ = new QTimer(this);
    mouseTimer_->setInterval(kMouseTickMs);
    connect(mouseTimer_, &QTimer::timeout, this, &Overlay::mouseTick);

    loadView();
    connect(panel_.get(), &QQuickWindow::frameSwapped, this, [this] {
        // Frames keep being swapped while the panel is visible; the flag lets only the first one
        // after a show count.
        if (awaitingFrame_) {
            awaitingFrame_ = false;
            emit presented();
        }
    });
    panel_->create();
}

void Overlay::loadView() {
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/shuojian/dictation/BarView.qml")));
    QObject* obj = component.createWithInitialProperties({
        {QStringLiteral("d"), QVariant::fromValue(dictation_.data())},
        {QStringLiteral("fmt"), QVariant::fromValue<QObject*>(format_.get())},
        {QStringLiteral("endMode"), hooks_.endMode()},
    });
    view_ = qobject_cast<QQuickItem*>(obj);
    if (!view_) {
        // Also covers a root object that loaded but is not a QQuickItem; deleting null is
        // harmless.
        delete obj;
        MicLog::write(QStringLiteral("浮條畫面載入失敗：") + Text::replaceControlCharacters(component.errorString().simplified()));
        return;
    }
    view_->setParentItem(panel_->contentItem());
    QQmlProperty(view_, QStringLiteral("cardFrame")).connectNotifySignal(this, SLOT(cardFrameReported()));
    // The view may have set cardFrame while it was being created, before the signal was connected,
    // so the value is read once by hand.
    cardFrameReported();
}

void Overlay::reloadView() {
    // The view's fixed texts were looked up when it was made: a new language needs a new view.
    // Everything it shows lives in the models, so the new one shows the same state.
    delete view_;
    view_ = nullptr;
    loadView();
    updateShape();
}

Overlay::~Overlay() {
    // The view goes first, while the format object and the panel it uses still exist.
    delete view_;
}

void Overlay::show(bool interactive) {
    QList<ScreenArea> areas;
    const QList<QScreen*> screens = QGuiApplication::screens();
    int primary = -1;
    for (int i = 0; i < screens.size(); ++i) {
        areas.append({screens[i]->geometry(), screens[i]->availableGeometry()});
        if (screens[i] == QGuiApplication::primaryScreen())
            primary = i;
    }
    // With no placement the panel keeps its previous geometry.
    if (const auto where = placement(areas, primary, hooks_.cursorPos()))
        panel_->setGeometry(*where);

    interactive_ = interactive;
    setIgnoresMouse(true);
    mouseTimer_->stop();
    // Read before panel_->show(), since both the immediate mouse check and the wait for a first
    // frame depend on the earlier state.
    const bool wasVisible = panel_->isVisible();
    if (interactive) {
        mouseTimer_->start();
        if (wasVisible)
            mouseTick();
    }
    if (view_)
        view_->setProperty("endMode", hooks_.endMode());
    // Compositing may have started or stopped since the last show, so the mask is decided again.
    updateShape();
    if (!wasVisible)
        awaitingFrame_ = true;
    panel_->show();
    panel_->raise();
}

void Overlay::hide() {
    mouseTimer_->stop();
    interactive_ = false;
    // A frame that arrives late must not announce a panel that is already hidden.
    awaitingFrame_ = false;
    panel_->hide();
}

bool Overlay::mouseInCard() const {
    if (!panel_->isVisible())
        return false;
    const QPoint m = hooks_.cursorPos();
    const QRect frame = panel_->geometry();
    // Until the view has reported a card, the full height of the panel counts, less kLooseInset at
    // either side.
    if (!cardFrame_)
        return QRectF(frame).adjusted(kLooseInset, 0, -kLooseInset, 0).contains(m);
    // The card is in panel coordinates: a pointer at (1000, 900) over a panel at (800, 850)
    // becomes (200, 50).
    const QPointF p(m.x() - frame.x(), m.y() - frame.y());
    return cardFrame_->adjusted(-kCardSlack, -kCardSlack, kCardSlack, kCardSlack).contains(p);
}

void Overlay::mouseTick() {
    if (!panel_->isVisible())
        return;
    // A click-through panel gets no mouse events and cannot notice the pointer arriving, hence the
    // polling of its position.
    setIgnoresMouse(!(interactive_ && mouseInCard()));
}

bool Overlay::mouseTracking() const { return mouseTimer_->isActive(); }

bool Overlay::ignoresMouseEvents() const { return panel_->flags().testFlag(Qt::WindowTransparentForInput); }

bool Overlay::isVisible() const { return panel_->isVisible(); }

void Overlay::setIgnoresMouse(bool ignore) {
    // The timer calls this at every tick, so the window flag is touched only when it really
    // changes.
    if (ignoresMouseEvents() != ignore)
        panel_->setFlag(Qt::WindowTransparentForInput, ignore);
}

void Overlay::cardFrameReported() {
    const QRectF r = QQmlProperty::read(view_, QStringLiteral("cardFrame")).toRectF();
    // An empty rectangle, also what a missing view yields, keeps the last known card.
    if (r.isEmpty())
        return;
    cardFrame_ = r;
    updateShape();
}

void Overlay::updateShape() {
    // Without a compositor the transparent surroundings would not blend with the desktop, so the
    // window itself is cut to the rounded card. shaped_ remembers that a mask is set, so it is
    // removed only once when compositing returns.
    const bool cut = cardFrame_ && !hooks_.compositing();
    if (cut) {
        QPainterPath path;
        path.addRoundedRect(*cardFrame_, 28, 28);
        panel_->setMask(QRegion(path.toFillPolygon().toPolygon()));
        shaped_ = true;
    } else if (shaped_) {
        panel_->setMask(QRegion());
        shaped_ = false;
    }
}
