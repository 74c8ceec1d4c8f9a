#include "common/ViewEngine.h"

#include "common/CommonQml.h"

#include <QQmlEngine>
#include <QTimer>
#include <QtGui/private/qfont_p.h>

#include <malloc.h>

ViewEngine::ViewEngine(Theme& theme, TextLookup& texts, QObject* parent)
    : QObject(parent), theme_(&theme), texts_(&texts) {
    releaseTimer_ = new QTimer(this);
    releaseTimer_->setSingleShot(true);
    releaseTimer_->setInterval(kReleaseDelayMs);
    connect(releaseTimer_, &QTimer::timeout, this, &ViewEngine::release);
}

ViewEngine::ViewEngine(QQmlEngine& given, QObject* parent) : QObject(parent), given_(&given) {}

ViewEngine::~ViewEngine() = default;

ViewEngine::Use::~Use() {
    if (owner_)
        owner_->drop();
}

ViewEngine::Use::Use(Use&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }

ViewEngine::Use& ViewEngine::Use::operator=(Use&& other) noexcept {
    if (this != &other) {
        if (owner_)
            owner_->drop();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

QQmlEngine& ViewEngine::Use::engine() const { return owner_->make(); }

ViewEngine::Use ViewEngine::use() {
    make();
    ++uses_;
    if (releaseTimer_)
        releaseTimer_->stop();
    return Use(this);
}

bool ViewEngine::exists() const { return given_ || own_; }

void ViewEngine::setReleaseDelay(int ms) {
    if (releaseTimer_)
        releaseTimer_->setInterval(ms);
}

QQmlEngine& ViewEngine::make() {
    if (given_)
        return *given_;
    if (!own_) {
        own_ = std::make_unique<QQmlEngine>();
        CommonQml::prepare(*own_, *theme_, *texts_);
    }
    return *own_;
}

void ViewEngine::drop() {
    if (--uses_ == 0 && releaseTimer_ && own_)
        releaseTimer_->start();
}

void ViewEngine::release() {
    if (uses_ > 0 || !own_)
        return;
    emit releasing();
    own_.reset();
    // The fonts the views drew with go too: their faces with the mapped font files and their
    // glyph caches, which Qt's font cache would keep for good (below a few megabytes of its own
    // reckoning, some 14 MB once the main window has shown its pages). Fonts still in use stay.
    QFontCache::instance()->clear();
    // What the engine's views and heap held goes back to the system, not only to the allocator.
    malloc_trim(0);
    emit released();
}
