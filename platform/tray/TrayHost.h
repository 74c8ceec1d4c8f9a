#pragma once
// The desktop's tray: whether a StatusNotifierWatcher with a host is on the session bus, and
// whether an item is still registered with it. Qt decides once per process whether a tray exists,
// so the item must be made only after `present()` says yes. Main thread.
#include <QObject>
#include <QString>

class TrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayHost() override = default;

    virtual bool present() const = 0;
    // Whether the watcher lists an item served by this process.
    virtual bool registered() const = 0;

signals:
    // A watcher (with a host) appeared or went away.
    void presenceChanged(bool present);
};
