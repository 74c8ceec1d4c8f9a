#pragma once
// The StatusNotifierItem protocol's watcher (org.kde.StatusNotifierWatcher) on the session bus.
#include "platform/tray/TrayHost.h"

class QDBusServiceWatcher;

class SniTrayHost : public TrayHost {
    Q_OBJECT
public:
    static inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

    explicit SniTrayHost(QObject* parent = nullptr);
    bool present() const override;
    bool registered() const override;

private:
    QDBusServiceWatcher* watch_ = nullptr;
};
