/*
 * Keeps the last known value of the switch and calls ask_ only when there is none. Notices update
 * or clear the value and raise a counter, which tells value() whether its answer was overtaken.
 * Without a subscription nothing is cached and each call asks.
 */
#include "platform/permissions/A11yStatusWatch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace {
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kStatusIface = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");
}  // namespace

A11yStatusWatch::A11yStatusWatch(std::function<bool()> ask, QObject* parent) : QObject(parent), ask_(std::move(ask)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watching_ = bus.connect(kService, QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    if (!watching_)
        return;
    auto* owner = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &A11yStatusWatch::forget);
}

bool A11yStatusWatch::value() {
    quint64 before = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        if (watching_ && known_)
            return *known_;
        before = notices_;
    }
    // Asked without the lock, so a notice isn't held up by a slow bus. If notices_ goes from 4 to
    // 5 meanwhile, the answer is returned but not kept.
    const bool v = ask_();
    std::lock_guard<std::mutex> g(m_);
    if (watching_ && notices_ == before)
        known_ = v;
    return v;
}

void A11yStatusWatch::propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated) {
    if (interface != kStatusIface)
        return;
    std::lock_guard<std::mutex> g(m_);
    ++notices_;
    const QVariant v = changed.value(kIsEnabled);
    if (v.typeId() == QMetaType::Bool)
        known_ = v.toBool();
    else if (changed.contains(kIsEnabled) || invalidated.contains(kIsEnabled))
        known_.reset();
}

// A new owner of the service may hold another value.
void A11yStatusWatch::forget() {
    std::lock_guard<std::mutex> g(m_);
    ++notices_;
    known_.reset();
}
