#include "platform/permissions/LinuxPermissionReader.h"

#include "platform/Environment.h"
#include "platform/audio/AudioDevices.h"
#include "platform/permissions/XInputPresence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace {
const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusIface = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");
}  // namespace

LinuxPermissionReader::LinuxPermissionReader(std::shared_ptr<AudioDevices> devices,
                                             std::function<bool()> inputPreflight,
                                             std::function<QString()> sessionType)
    : devices_(std::move(devices)), inputPreflight_(std::move(inputPreflight)), sessionType_(std::move(sessionType)) {
    if (!inputPreflight_) {
        auto presence = std::make_shared<XInputPresence>();
        inputPreflight_ = [presence] { return presence->available(); };
    }
    if (!sessionType_)
        sessionType_ = [] { return Platform::sessionType(); };
}

MicState LinuxPermissionReader::microphone() {
    if (!devices_)
        return MicState::denied;
    const InputDeviceCount n = devices_->countInputDevices();
    if (n.failed)
        return MicState::denied;
    return n.count > 0 ? MicState::authorized : MicState::restricted;
}

bool LinuxPermissionReader::inputMonitoring() {
    // Under Wayland the tap sees only XWayland windows: not a global listener.
    if (sessionType_() == QLatin1String("wayland"))
        return false;
    return inputPreflight_();
}

bool LinuxPermissionReader::accessibility() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesIface, QStringLiteral("Get"));
    call << kStatusIface << kIsEnabled;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant v = reply.arguments().constFirst().value<QDBusVariant>().variant();
    return v.typeId() == QMetaType::Bool && v.toBool();
}

void LinuxPermissionReader::requestMicrophone(std::function<void()> done) {
    // Nothing to ask: the sound server gives every local program its inputs.
    if (done)
        done();
}

void LinuxPermissionReader::promptAccessibility() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesIface, QStringLiteral("Set"));
    call << kStatusIface << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    // The answer is not used: the next poll reads the switch.
    bus.call(call, QDBus::Block, kBusTimeoutMs);
}
