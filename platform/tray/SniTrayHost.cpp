/*
 * Finds out over the session bus whether a tray can show our icon and whether our own item is
 * listed there. Both questions read the watcher's properties anew on each call, while a service
 * watcher turns changes of that name's owner into presenceChanged.
 */
#include "platform/tray/SniTrayHost.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QTimer>

namespace {
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

QVariant watcherProperty(const char* name) {
    QDBusInterface watcher(SniTrayHost::kWatcher, kPath, SniTrayHost::kWatcher, QDBusConnection::sessionBus());
    if (!watcher.isValid())
        return {};
    return watcher.property(name);
}
}  // namespace

SniTrayHost::SniTrayHost(QObject* parent) : TrayHost(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    watch_ = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watch_, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString&, const QString&, const QString& now) {
        // An empty new owner means the name was given up, so the answer is false without asking.
        if (now.isEmpty()) {
            emit presenceChanged(false);
            return;
        }
        // A new watcher registers its host a moment after taking the name: ask again shortly.
        QTimer::singleShot(200, this, [this] { emit presenceChanged(present()); });
    });
}

bool SniTrayHost::present() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    // A watcher can run with no host to draw the icons, so an owned name alone is not enough.
    return watcherProperty("IsStatusNotifierHostRegistered").toBool();
}

bool SniTrayHost::registered() const {
    // The item is served on a connection of its own: recognise it by the process behind it.
    const QStringList items = watcherProperty("RegisteredStatusNotifierItems").toStringList();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& item : items) {
        // An entry may be a bus name followed by an object path: ":1.52/StatusNotifierItem" is cut
        // to ":1.52", whose process id is compared with ours. A failed lookup moves on to the next
        // entry.
        const QDBusReply<uint> pid = bus->servicePid(item.section(QLatin1Char('/'), 0, 0));
        if (pid.isValid() && qint64(pid.value()) == QCoreApplication::applicationPid())
            return true;
    }
    return false;
}
