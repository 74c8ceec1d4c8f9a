/*
 * Keeps at most one bar window alive: prepare() or show() builds it, hide() starts a single-shot
 * countdown, and release() drops the window when that runs out. The methods that use the window
 * check for it or make it, so callers need no set order.
 */
#include "dictation/OverlayOnDemand.h"

#include <QTimer>

OverlayOnDemand::OverlayOnDemand(ViewEngine& views, QObject* dictation, Overlay::Hooks hooks, QObject* parent)
    : QObject(parent), views_(views), dictation_(dictation), hooks_(std::move(hooks)) {
    idle_ = new QTimer(this);
    idle_->setSingleShot(true);
    idle_->setInterval(kIdleReleaseMs);
    connect(idle_, &QTimer::timeout, this, &OverlayOnDemand::release);
}

OverlayOnDemand::~OverlayOnDemand() = default;

void OverlayOnDemand::prepare() {
    if (overlay_)
        return;
    use_ = views_.use();
    overlay_ = std::make_unique<Overlay>(use_.engine(), dictation_.data(), hooks_);
    connect(overlay_.get(), &Overlay::presented, this, &OverlayOnDemand::presented);
    if (!isVisible())
        idle_->start();  // made ahead of a double tap that may never come
}

void OverlayOnDemand::show(bool interactive) {
    prepare();
    // prepare() may have started the countdown just now, so it is stopped after that call, not
    // before.
    idle_->stop();
    overlay_->show(interactive);
}

void OverlayOnDemand::hide() {
    if (!overlay_)
        return;
    overlay_->hide();
    idle_->start();
}

bool OverlayOnDemand::mouseInCard() const { return overlay_ && overlay_->mouseInCard(); }

void OverlayOnDemand::reloadView() {
    if (overlay_)
        overlay_->reloadView();
}

bool OverlayOnDemand::isVisible() const { return overlay_ && overlay_->isVisible(); }

void OverlayOnDemand::setIdleRelease(int ms) { idle_->setInterval(ms); }

void OverlayOnDemand::release() {
    if (isVisible())
        return;
    // The window goes before the engine use it was built on.
    overlay_.reset();
    use_ = {};
}
