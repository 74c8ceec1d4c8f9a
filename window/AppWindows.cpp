#include "window/AppWindows.h"

#include "common/MicLog.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Text.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include <malloc.h>

AppWindows::AppWindows(QQmlEngine& engine, Defaults& defaults, Lookup title, QObject* parent)
    : AppWindows(*new ViewEngine(engine), defaults, std::move(title), parent) {
    ownViews_.reset(&views_);
}

AppWindows::AppWindows(ViewEngine& views, Defaults& defaults, Lookup title, QObject* parent)
    : QObject(parent), views_(views), defaults_(defaults), title_(std::move(title)) {
    // Compiled views belong to the engine and must not outlive it.
    connect(&views_, &ViewEngine::releasing, this, &AppWindows::dropComponents);
    // Queued: the change may come from a click inside the very content being replaced.
    defaults_.observe(QStringLiteral("language"), this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                rebuild();
                retitle();
            },
            Qt::QueuedConnection);
    });
}

AppWindows::~AppWindows() {
    const auto entries = registry_;
    registry_.clear();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (QQuickWindow* w = it->window) {
            w->removeEventFilter(this);
            saveFrame(it.key(), *w);
            delete w;
        }
    }
    dropComponents();
    use_ = {};
}

void AppWindows::dropComponents() {
    qDeleteAll(components_);
    components_.clear();
}

void AppWindows::define(const QString& id, Kind kind) {
    kinds_.insert(id, std::move(kind));
    delete components_.take(id);
}

QQmlComponent* AppWindows::component(const QString& id) {
    QQmlComponent*& c = components_[id];
    if (!c)
        c = new QQmlComponent(&use_.engine(), kinds_.value(id).source, QQmlComponent::PreferSynchronous);
    return c;
}

bool AppWindows::makeContent(const QString& id, Entry& entry) {
    const Kind& kind = kinds_[id];
    QQmlComponent* c = component(id);
    QObject* obj = c->isReady() ? c->createWithInitialProperties(kind.properties ? kind.properties() : QVariantMap{}) : nullptr;
    auto* item = qobject_cast<QQuickItem*>(obj);
    if (!item) {
        delete obj;
        MicLog::write(QStringLiteral("window ") + Text::replaceControlCharacters(id) + QStringLiteral(" view failed: ") +
                      Text::replaceControlCharacters(c->errorString().trimmed()));
        return false;
    }
    QQuickWindow* w = entry.window;
    // Owned by the window as well as shown in it: a visual parent alone does not delete it, and a
    // closed window's view left alive would go on following every model.
    item->setParent(w);
    item->setParentItem(w->contentItem());
    item->setSize(w->size());
    connect(w, &QWindow::widthChanged, item, [item](int v) { item->setWidth(v); });
    connect(w, &QWindow::heightChanged, item, [item](int v) { item->setHeight(v); });
    entry.content = item;
    return true;
}

namespace {

QQuickItem* findNamed(QQuickItem* from, const QString& name) {
    for (QQuickItem* c : from->childItems()) {
        if (c->objectName() == name && c->isVisible())
            return c;
        if (QQuickItem* inner = findNamed(c, name))
            return inner;
    }
    return nullptr;
}

// A new window's keyboard focus, unless its view chose one: the view's own first control
// (focusFirst()), else the first control of the Tab order, so that a screen reader has something
// to read and Tab goes on from there.
void focusFirstControl(QQuickWindow& w, QQuickItem& content) {
    QQuickItem* scoped = w.contentItem()->scopedFocusItem();
    if (scoped && scoped != &content)
        return;
    if (content.metaObject()->indexOfMethod("focusFirst()") >= 0) {
        QMetaObject::invokeMethod(&content, "focusFirst");
        return;
    }
    QQuickItem* first = w.contentItem()->nextItemInFocusChain(true);
    if (first && first != w.contentItem())
        first->forceActiveFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace

QQuickWindow* AppWindows::open(const QString& id) {
    if (QQuickWindow* w = find(id)) {
        if (w->windowStates() & Qt::WindowMinimized)
            w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->requestActivate();
        return w;
    }
    if (!kinds_.contains(id))
        return nullptr;
    const Kind kind = kinds_.value(id);
    Entry entry;
    entry.window = new QQuickWindow;
    QQuickWindow* w = entry.window;
    w->setObjectName(id);
    w->setProperty("windowId", id);
    w->setColor(Qt::transparent);
    if (!kind.minimumSize.isEmpty())
        w->setMinimumSize(kind.minimumSize);
    if (!kind.resizable) {
        w->setMinimumSize(kind.size);
        w->setMaximumSize(kind.size);
    }
    w->resize(kind.size);
    const QMargins assumed = assumedFrame();
    place(*w, kind);
    const QPoint requested = w->position();
    w->setTitle(title_ ? title_(kind.titleKey) : kind.titleKey);
    if (!use_)
        use_ = views_.use();
    if (kind.fresh)
        kind.fresh();
    if (!makeContent(id, entry)) {
        delete w;
        if (registry_.isEmpty()) {
            dropComponents();
            use_ = {};
        }
        return nullptr;
    }
    registry_.insert(id, entry);
    focusFirstControl(*w, *entry.content);
    w->installEventFilter(this);
    w->show();
    w->raise();
    w->requestActivate();
    settlePlacement(id, *w, requested, assumed, kSettleTries);
    emit opened(id, w);
    return w;
}

QMargins AppWindows::assumedFrame() const {
    // A window open now shows the window manager's frame best; else the last one seen; else, on
    // X11, a usual title bar, corrected once the first window is framed (offscreen has none).
    for (auto it = registry_.begin(); it != registry_.end(); ++it)
        if (it->window && it->window->isExposed() && !it->window->frameMargins().isNull())
            return it->window->frameMargins();
    if (knownFrame_)
        return *knownFrame_;
    return QGuiApplication::platformName() == QLatin1String("xcb") ? QMargins(0, kTitleGuess, 0, 0) : QMargins();
}

void AppWindows::place(QQuickWindow& w, const Kind& kind) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QMargins frame = assumedFrame();
    if (!kind.frameName.isEmpty()) {
        const QVariantMap f = defaults_.getDict(frameKey(kind.frameName)).value_or(QVariantMap{});
        auto num = [&f](const char* k, bool* ok) {
            const QVariant v = f.value(QLatin1String(k));
            const bool isNumber = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double ||
                                  v.typeId() == QMetaType::Int;
            const double d = isNumber ? v.toDouble() : 0;
            *ok = *ok && isNumber && d > -1e6 && d < 1e6;
            return int(d);
        };
        bool ok = true;
        const QRect r(num("x", &ok), num("y", &ok), num("width", &ok), num("height", &ok));
        const QSize min = kind.resizable ? kind.minimumSize : kind.size;
        QScreen* best = nullptr;
        int bestArea = 0;
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect common = s->availableGeometry().intersected(r);
            if (common.width() >= 80 && common.height() >= 40 && common.width() * common.height() > bestArea) {
                best = s;
                bestArea = common.width() * common.height();
            }
        }
        // A frame from another screen layout, too small, or damaged is dropped for the centred one;
        // one that reaches under a panel or off the screen is moved back inside.
        if (ok && best && r.width() >= min.width() && r.height() >= min.height() && r.width() <= 20000 &&
            r.height() <= 20000) {
            const QRect content = kind.resizable ? r : QRect(r.topLeft(), kind.size);
            w.setGeometry(keptInside(content, frame, best->availableGeometry()));
            return;
        }
    }
    if (screen)
        w.setPosition(contentPosition(w.size(), frame, screen->availableGeometry(), kind.clearance));
}

void AppWindows::settlePlacement(const QString& id, QQuickWindow& w, QPoint requested, QMargins assumed, int tries) {
    QPointer<QQuickWindow> window(&w);
    QTimer::singleShot(kSettleStepMs, this, [this, id, window, requested, assumed, tries] {
        if (!window || find(id) != window)
            return;
        const QMargins frame = window->frameMargins();
        // Framed by the time it shows; a desktop without a window manager gives no frame at all,
        // which is only believed after a while.
        const bool waiting = !window->isExposed() || (frame.isNull() && tries > kSettleTries - kNoFrameTries);
        if (waiting) {
            if (tries > 1)
                settlePlacement(id, *window, requested, assumed, tries - 1);
            return;
        }
        knownFrame_ = frame;
        // Where the window manager put it elsewhere, or the user moved it, it stays.
        if (frame != assumed && window->position() == requested)
            place(*window, kinds_.value(id));
    });
}

QPoint AppWindows::contentPosition(QSize size, const QMargins& frame, const QRect& available,
                                   const Clearance& clearance) {
    const int frameW = size.width() + frame.left() + frame.right();
    const int frameH = size.height() + frame.top() + frame.bottom();
    // The frame's top-left corner; one too large for the area keeps its title bar in it.
    const int x = available.x() + std::max(0, (available.width() - frameW) / 2);
    const int lowest = available.y() + available.height() - frameH;
    const int centred = available.y() + std::max(0, (available.height() - frameH) / 2);
    int y = centred;
    if (clearance.top > 0 && lowest >= available.y()) {
        // The controls' strip is [contentBottom - controls, contentBottom]; the band is
        // [bottom - clearance.top, bottom - clearance.bottom]. Above: the strip ends where the band
        // begins; below: it begins where the band ends.
        const int bottom = available.y() + available.height();
        const int aboveMax = std::min(lowest, bottom - clearance.top - size.height() - frame.top());
        const int belowMin =
            std::max(available.y(), bottom - clearance.bottom + clearance.controls - size.height() - frame.top());
        const bool above = aboveMax >= available.y();
        const bool below = belowMin <= lowest;
        // Below, the window is as low as the area allows (at most a few pixels from where the
        // band ends): its buttons as far from the bar's pill and shadow as they can be.
        if (above && centred <= aboveMax)
            y = centred;
        else if (below && centred >= belowMin)
            y = centred;
        else if (above && (!below || centred - aboveMax <= belowMin - centred))
            y = aboveMax;
        else if (below)
            y = lowest;
    }
    return QPoint(x + frame.left(), y + frame.top());
}

QRect AppWindows::keptInside(const QRect& content, const QMargins& frame, const QRect& available) {
    QRect outer = content.marginsAdded(frame);
    // Right and bottom first, so that a frame larger than the area keeps its top-left corner in it.
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    return outer.marginsRemoved(frame);
}

void AppWindows::saveFrame(const QString& id, QQuickWindow& w) {
    const Kind kind = kinds_.value(id);
    if (kind.frameName.isEmpty() || (w.windowStates() & (Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    const QRect g = w.geometry();
    defaults_.set(frameKey(kind.frameName), QVariantMap{{QStringLiteral("x"), g.x()},
                                                        {QStringLiteral("y"), g.y()},
                                                        {QStringLiteral("width"), g.width()},
                                                        {QStringLiteral("height"), g.height()}});
}

QQuickWindow* AppWindows::find(const QString& id) const {
    auto it = registry_.constFind(id);
    return it == registry_.constEnd() ? nullptr : it->window.data();
}

QString AppWindows::idOf(QObject* window) const {
    for (auto it = registry_.begin(); it != registry_.end(); ++it)
        if (it->window == window)
            return it.key();
    return {};
}

void AppWindows::forget(const QString& id, QQuickWindow* window) {
    auto it = registry_.find(id);
    if (it != registry_.end() && it->window == window)
        registry_.erase(it);
}

void AppWindows::close(const QString& id) {
    if (QQuickWindow* w = find(id))
        w->close();
}

bool AppWindows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        auto* w = qobject_cast<QQuickWindow*>(watched);
        const QString id = idOf(watched);
        if (w && !id.isEmpty()) {
            saveFrame(id, *w);
            forget(id, w);
            w->removeEventFilter(this);
            // Once the window and its views are gone (queued: after the destruction has run to
            // its end), give back what only they held.
            connect(w, &QObject::destroyed, this, [this, id] { releaseUnused(id); }, Qt::QueuedConnection);
            w->deleteLater();
            emit closed(id);
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppWindows::releaseUnused(const QString& id) {
    // The compiled root view holds every type its pages use; unless the window came back in the
    // meantime, drop it so the engine's trim can free them (the next open compiles anew, from the
    // disk cache).
    if (!find(id))
        delete components_.take(id);
    if (use_) {
        use_.engine().collectGarbage();
        use_.engine().trimComponentCache();
    }
    if (registry_.isEmpty()) {
        // No window left: the engine may go (once the view engine's delay has passed).
        dropComponents();
        use_ = {};
    }
    // The freed heap goes back to the system, not only to the allocator's free lists.
    malloc_trim(0);
}

void AppWindows::retitle() {
    for (auto it = registry_.begin(); it != registry_.end(); ++it)
        if (it->window)
            it->window->setTitle(title_ ? title_(kinds_.value(it.key()).titleKey) : kinds_.value(it.key()).titleKey);
}

void AppWindows::rebuild() {
    for (auto it = registry_.begin(); it != registry_.end(); ++it) {
        if (!it->window)
            continue;
        // The control that had the focus has its like in the new content (a chooser's chosen
        // option): the focus stays on it, else the window starts over at its first control.
        QQuickItem* focused = it->window->activeFocusItem();
        const QString focusName = focused && it->content && it->content->isAncestorOf(focused) ? focused->objectName() : QString();
        if (QQuickItem* old = it->content) {
            old->setVisible(false);
            old->setParentItem(nullptr);
            old->deleteLater();
        }
        it->content = nullptr;
        if (!makeContent(it.key(), *it))
            continue;
        QQuickItem* again = focusName.isEmpty() ? nullptr : findNamed(it->content, focusName);
        if (again)
            again->forceActiveFocus(Qt::TabFocusReason);
        else
            focusFirstControl(*it->window, *it->content);
    }
}

QStringList AppWindows::openIds() const { return registry_.keys(); }
