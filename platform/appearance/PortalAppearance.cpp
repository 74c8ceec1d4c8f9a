/*
 * Keeps the desktop's colour scheme current from two sources that meet in set(): the answer to one
 * asynchronous Read, and the SettingChanged signals. Both values pass through fromPortalValue(),
 * which strips variant wrappers and maps the number to a scheme. The answers are handled from the
 * event loop, so the constructor returns without waiting for the portal.
 */
#include "platform/appearance/PortalAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read answers a variant that older portals wrap in a second variant.
QVariant unwrap(QVariant v) {
    // The bound keeps a deeply nested value from looping on; what is still wrapped after three
    // layers fails the type check in fromPortalValue().
    for (int i = 0; i < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = v.value<QDBusArgument>();
        if (arg.currentType() == QDBusArgument::VariantType)
            return unwrap(qdbus_cast<QDBusVariant>(arg).variant());
    }
    return v;
}
}  // namespace

PortalAppearance::PortalAppearance(QDBusConnection bus, QObject* parent) : SystemAppearance(parent), bus_(bus) {
    if (!bus_.isConnected()) {
        // No read will be sent, so the question counts as answered and the scheme stays
        // noPreference.
        answered_ = true;
        return;
    }
    // The slot's parameters are looked up by type name: until something registers QDBusVariant,
    // the first subscription of the process fails (quietly) and changes never arrive.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the Read is sent, so a change made while it is under way is not missed.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    msg << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Set before set() can emit changed(), so a listener already sees answered() as true; an
        // error reply sets it too.
        answered_ = true;
        const QDBusMessage reply = w->reply();
        // A SettingChanged that arrived first is newer than this answer: keep it.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && scheme_ == Scheme::noPreference)
            set(fromPortalValue(reply.arguments().constFirst()));
    });
}

SystemAppearance::Scheme PortalAppearance::fromPortalValue(const QVariant& value) {
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint n = v.toUInt(&ok);
    // toUInt() also converts strings and booleans, so the type is checked as well: the text "1" is
    // not taken for dark.
    if (!ok || (v.userType() != QMetaType::UInt && v.userType() != QMetaType::Int))
        return Scheme::noPreference;
    return n == 1 ? Scheme::dark : n == 2 ? Scheme::light : Scheme::noPreference;
}

void PortalAppearance::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != kNamespace || key != kKey)
        return;
    set(fromPortalValue(value.variant()));
}

void PortalAppearance::set(Scheme s) {
    if (s == scheme_)
        return;
    scheme_ = s;
    emit changed();
}
