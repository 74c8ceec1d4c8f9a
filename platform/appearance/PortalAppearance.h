#pragma once
// The colour scheme from the XDG desktop portal: org.freedesktop.portal.Settings Read of
// ("org.freedesktop.appearance", "color-scheme") once, then its SettingChanged signal. The first
// read is asynchronous so start-up never waits for a portal that may not exist; until it answers
// (or when it never does) the scheme is noPreference.
#include "platform/appearance/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QString>

class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    Scheme scheme() const override { return scheme_; }
    // The portal's number: 1 dark, 2 light, anything else no preference.
    static Scheme fromPortalValue(const QVariant& value);
    // Whether the first read has been answered (or failed).
    bool answered() const { return answered_; }

private slots:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void set(Scheme s);

    QDBusConnection bus_;
    Scheme scheme_ = Scheme::noPreference;
    bool answered_ = false;
};
