#pragma once
// The AT-SPI switch (org.a11y.Status IsEnabled on the accessibility bus launcher) as its
// PropertiesChanged notices keep it, so a periodic poll need not ask the session bus each time.
// It asks once, and again after the launcher changed hands or a notice left the value unknown.
// Notices arrive on the thread this object lives on, which must run an event loop (the main
// thread); value() may be called from any thread.
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

class A11yStatusWatch : public QObject {
    Q_OBJECT
public:
    // ask: reads the switch from the bus (blocking).
    explicit A11yStatusWatch(std::function<bool()> ask, QObject* parent = nullptr);

    bool value();
    // Whether the notices are being received (false without a session bus).
    bool watching() const { return watching_; }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void forget();

private:
    std::function<bool()> ask_;
    bool watching_ = false;
    std::mutex m_;
    std::optional<bool> known_;  // m_
    quint64 notices_ = 0;        // m_; counts every notice, so an answer older than one is not kept
};
